#include "install_sandbox.h"

#include "dir_fd_walk.h"
#include "format_error.h"
#include "safe_path.h"
#include "staged_tree_placer.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mactools {

using namespace private_folder;

namespace {

// The destination's components below the target root, with any link that was
// there resolved inside the target.
std::vector<std::string> destination_components(int target_fd, const std::string& target_path,
                                                const std::string& destination)
{
    const std::vector<std::string> target_parts = split_path(target_path);
    std::vector<std::string> parts = split_path(destination);
    if (!is_within(target_path, destination) || parts.size() < target_parts.size())
        throw FormatError("the install destination \"" + destination + "\" is not inside the target \"" + target_path
                          + "\"");
    parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(target_parts.size()));
    ResolvedFolder resolved = resolve_inside(target_fd, target_path, parts);
    if (resolved.result != Resolution::folder)
        throw FormatError("the install destination \"" + destination + "\" is not a folder inside the target");
    return resolved.components;
}

// The components of the topmost folder on the way to the destination that lies on
// the destination's file system: renames from a sandbox there into the destination
// stay on one file system.
std::vector<std::string> file_system_top(int target_fd, const std::string& target_path,
                                         const std::vector<std::string>& destination)
{
    std::vector<dev_t> devices;
    struct stat st { };
    if (::fstat(target_fd, &st) != 0)
        throw_errno("cannot examine", target_path);
    devices.push_back(st.st_dev);
    UniqueFd current = duplicate_fd(target_fd, target_path);
    for (std::size_t i = 0; i < destination.size(); ++i) {
        current = open_folder_at(
            current.get(), destination[i],
            path_below(target_path, {destination.begin(), destination.begin() + static_cast<std::ptrdiff_t>(i) + 1}));
        if (::fstat(current.get(), &st) != 0)
            throw_errno("cannot examine", path_below(target_path, destination));
        devices.push_back(st.st_dev);
    }
    std::size_t top = 0;
    for (std::size_t i = 1; i < devices.size(); ++i)
        if (devices[i] != devices[i - 1])
            top = i;
    return {destination.begin(), destination.begin() + static_cast<std::ptrdiff_t>(top)};
}

// Removes the private folder `name` from `parent_fd` when it is the folder held as
// `private_fd` and empty: another install's lock (or leftovers for the next run to
// settle) keeps it.
void remove_private_folder_if_unused(int parent_fd, int private_fd)
{
    struct stat held {
    }, there{};
    if (::fstat(private_fd, &held) != 0 || held.st_nlink == 0)
        return;
    if (::fstatat(parent_fd, kInstallerPrivateFolder, &there, AT_SYMLINK_NOFOLLOW) != 0
        || file_id(held) != file_id(there))
        return; // renamed or replaced by someone: not ours to remove by that name
    ::unlinkat(parent_fd, kInstallerPrivateFolder, AT_REMOVEDIR); // ENOTEMPTY: in use
}

} // namespace

InstallSandbox::InstallSandbox(const SandboxRequest& request)
    : target_fd_(request.target_fd >= 0 ? duplicate_fd(request.target_fd, request.target_root)
                                        : open_folder(request.target_root)),
      target_path_(request.target_root), durable_(request.durable), kill_after_renames_(request.kill_after_renames)
{
    take_lock();
    try {
        const std::string private_path = path_below(target_path_, {kInstallerPrivateFolder});
        journal_.package_id = request.package_id;
        journal_.destination = destination_components(target_fd_.get(), target_path_, request.destination);
        journal_.work_folder = name_;
        const std::vector<std::string> top = file_system_top(target_fd_.get(), target_path_, journal_.destination);
        file_system_top_ = top;
        if (top.empty()) {
            journal_.payload_folder = {kInstallerPrivateFolder, name_, "payload"};
        } else {
            top_fd_ = open_folder_path_at(target_fd_.get(), top, target_path_);
            top_private_fd_ = open_private_folder(top_fd_.get(), path_below(target_path_, top));
            journal_.payload_folder = top;
            journal_.payload_folder.push_back(kInstallerPrivateFolder);
            journal_.payload_folder.push_back(name_ + kPayloadSuffix);
        }
        set_phase(InstallPhase::staging);
        if (::mkdirat(private_fd_.get(), name_.c_str(), 0700) != 0)
            throw_errno("cannot create the install's work folder", private_path + "/" + name_);
        work_path_ = private_path + "/" + name_;
        work_fd_ = open_folder_at(private_fd_.get(), name_, work_path_);
        payload_parent_fd_ = top.empty() ? work_fd_.get() : top_private_fd_.get();
    } catch (...) {
        // Nothing was unpacked yet: the lock, journal and folders go with the failure.
        try {
            remove_leftovers();
        } catch (...) {
        }
        throw;
    }
}

// Opens the private folder and takes a lock of this install's own in it, held for as long
// as this install runs (a killed process drops it).
void InstallSandbox::take_lock()
{
    const std::string private_path = path_below(target_path_, {kInstallerPrivateFolder});
    private_fd_ = open_private_folder(target_fd_.get(), target_path_);
    for (unsigned attempt = 0;; ++attempt) {
        name_ = "install-" + std::to_string(::getpid()) + "-" + std::to_string(std::time(nullptr)) + "-"
            + std::to_string(attempt);
        lock_fd_ = UniqueFd(::openat(private_fd_.get(), (name_ + kLockSuffix).c_str(),
                                     O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!lock_fd_.valid()) {
            if (errno == ENOENT && attempt < 1000) {
                // Another install that ended removed the folder, empty, after it was opened.
                private_fd_ = open_private_folder(target_fd_.get(), target_path_);
                continue;
            }
            if (errno != EEXIST || attempt > 1000)
                throw_errno("cannot create a lock in", private_path);
            continue;
        }
        if (::flock(lock_fd_.get(), LOCK_EX) != 0)
            throw_errno("cannot lock", private_path + "/" + name_ + kLockSuffix);
        // Another run's recovery may have removed a lock nobody held yet.
        struct stat lock_st { };
        if (::fstat(lock_fd_.get(), &lock_st) == 0 && lock_st.st_nlink > 0)
            return;
    }
}

InstallSandbox::~InstallSandbox()
{
    if (completed_ || journal_.phase == InstallPhase::placing)
        return;
    try {
        remove_leftovers();
    } catch (...) {
    }
}

void InstallSandbox::set_phase(InstallPhase phase)
{
    journal_.phase = phase;
    write_journal_at(private_fd_.get(), name_ + kJournalSuffix, journal_,
                     path_below(target_path_, {kInstallerPrivateFolder, name_ + kJournalSuffix}), durable_);
}

namespace {

// Refuses an entry that would land in one of the installer's private folders: a payload
// must never plant a journal or a sandbox for the next run to "recover".
void refuse_private_folder(const std::vector<std::string>& destination, const std::vector<std::string>& file_system_top,
                           const std::string& name)
{
    std::vector<std::string> full = destination;
    for (const std::string& part : safe_components(name))
        full.push_back(part);
    for (std::size_t i = 0; i < full.size(); ++i) {
        const std::vector<std::string> above(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(i));
        if (full[i] == kInstallerPrivateFolder && (above.empty() || above == file_system_top))
            throw FormatError("entry \"" + name + "\" would be written into the installer's private folder \""
                              + std::string(kInstallerPrivateFolder) + "\"");
    }
}

} // namespace

ExtractSummary InstallSandbox::extract(ByteSource& cpio_stream, const ExtractOptions& caller_options)
{
    if (extracted_)
        throw FormatError("a sandbox takes one payload");
    extracted_ = true;
    ExtractOptions options = caller_options;
    options.on_entry = [this, top = file_system_top_, caller = caller_options.on_entry](const std::string& name,
                                                                                        std::uint32_t type) {
        refuse_private_folder(journal_.destination, top, name);
        if (caller)
            caller(name, type);
    };
    journal_.set_owners = options.set_owners;
    journal_.overwrite_directory_permissions = options.overwrite_directory_permissions;
    set_phase(InstallPhase::staging);
    const std::string path = path_below(target_path_, journal_.payload_folder);
    if (::mkdirat(payload_parent_fd_, journal_.payload_folder.back().c_str(), 0700) != 0)
        throw_errno("cannot create the install's sandbox", path);
    sandbox_fd_ = open_folder_at(payload_parent_fd_, journal_.payload_folder.back(), path);
    return extract_cpio_at(cpio_stream, sandbox_fd_.get(), path, options);
}

UniqueFd InstallSandbox::open_staged_payload() const
{
    if (!sandbox_fd_.valid())
        throw FormatError("nothing was unpacked into the sandbox");
    return duplicate_fd(sandbox_fd_.get(), staged_payload_path());
}

std::string InstallSandbox::staged_payload_path() const
{
    return path_below(target_path_, journal_.payload_folder);
}

void InstallSandbox::place()
{
    const RaisedDescriptorLimit descriptors; // the merge holds two per folder level
    const std::string path = path_below(target_path_, journal_.payload_folder);
    const UniqueFd sandbox = open_staged_payload();
    const PlacementTarget target = placement_target(target_fd_, target_path_, journal_);
    check_staged_tree(sandbox.get(), path, target);
    // What becomes visible in the destination must be on disk first.
    if (durable_)
        ::syncfs(sandbox.get());
    set_phase(InstallPhase::placing);
    PlaceOptions options;
    options.set_owners = journal_.set_owners;
    options.overwrite_directory_permissions = journal_.overwrite_directory_permissions;
    if (const int limit = kill_after_renames_) {
        options.after_rename = [limit, count = 0]() mutable {
            if (++count == limit)
                ::raise(SIGKILL);
        };
    }
    place_staged_tree(sandbox.get(), path, target, options);
    if (durable_)
        ::syncfs(sandbox.get());
    set_phase(InstallPhase::placed);
    sandbox_fd_ = UniqueFd();
    remove_tree_at(payload_parent_fd_, journal_.payload_folder.back(), path);
}

void InstallSandbox::complete()
{
    remove_leftovers();
    completed_ = true;
}

void InstallSandbox::remove_leftovers()
{
    const RaisedDescriptorLimit descriptors; // the removal holds one per folder level
    sandbox_fd_ = UniqueFd();
    if (payload_parent_fd_ >= 0)
        remove_tree_at(payload_parent_fd_, journal_.payload_folder.back(),
                       path_below(target_path_, journal_.payload_folder));
    work_fd_ = UniqueFd();
    payload_parent_fd_ = -1;
    remove_tree_at(private_fd_.get(), name_, path_below(target_path_, {kInstallerPrivateFolder, name_}));
    unlink_if_there(private_fd_.get(), name_ + kJournalSuffix);
    unlink_if_there(private_fd_.get(), name_ + kLockSuffix);
    lock_fd_ = UniqueFd();
    remove_private_folders();
}

void InstallSandbox::remove_private_folders()
{
    if (top_private_fd_.valid())
        remove_private_folder_if_unused(top_fd_.get(), top_private_fd_.get());
    remove_private_folder_if_unused(target_fd_.get(), private_fd_.get());
}

} // namespace mactools
