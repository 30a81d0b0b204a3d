#include "install_recovery.h"

#include "dir_fd_walk.h"
#include "format_error.h"
#include "install_private_folder.h"
#include "staged_tree_placer.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mactools {

using namespace private_folder;

namespace {

std::string describe(const std::string& target_path, const InstallJournal& journal)
{
    return "An interrupted install of " + journal.package_id + " into " + path_below(target_path, journal.destination);
}

// The private folder of a target whose leftovers are being settled.
struct Leftovers {
    const UniqueFd& target_fd;
    const std::string& target_root;
    int private_fd;
    std::string private_path;
    const std::function<void(const std::string&)>& report;
};

// Locks without a journal: each of those installs was killed before it wrote one, so
// nothing of it was unpacked yet. Its work folder and lock go, unless it is still running.
void remove_installs_without_journal(const Leftovers& at, const std::vector<std::string>& files)
{
    for (const std::string& file : files) {
        if (!ends_with(file, kLockSuffix))
            continue;
        const std::string name = file.substr(0, file.size() - kLockSuffix.size());
        if (std::find(files.begin(), files.end(), name + kJournalSuffix) != files.end())
            continue;
        const UniqueFd lock(::openat(at.private_fd, file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
        if (!lock.valid() || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        remove_tree_at(at.private_fd, name, at.private_path + "/" + name);
        unlink_if_there(at.private_fd, file);
    }
}

// Places the rest of a payload that was being placed when its install was killed. Returns
// false, after reporting why, when it cannot: the unplaced files are then kept.
bool finish_placing(const Leftovers& at, const InstallJournal& journal, const std::string& what)
{
    try {
        const std::string payload_path = path_below(at.target_root, journal.payload_folder);
        // The sandbox on the target's own file system is found from the private folder
        // opened (and checked) once; one on another file system from the target.
        const bool in_private_folder
            = journal.payload_folder.size() == 3 && journal.payload_folder[0] == kInstallerPrivateFolder;
        UniqueFd sandbox = in_private_folder
            ? open_folder_path_at(at.private_fd, {journal.payload_folder.begin() + 1, journal.payload_folder.end()},
                                  at.private_path)
            : open_folder_path_at(at.target_fd.get(), journal.payload_folder, at.target_root);
        const PlacementTarget target = placement_target(at.target_fd, at.target_root, journal);
        check_staged_tree(sandbox.get(), payload_path, target);
        PlaceOptions options;
        options.set_owners = journal.set_owners && ::geteuid() == 0;
        options.overwrite_directory_permissions = journal.overwrite_directory_permissions;
        place_staged_tree(sandbox.get(), payload_path, target, options);
        ::syncfs(sandbox.get());
    } catch (const std::exception& e) {
        at.report(what + " could not be repaired (" + e.what() + "); its unplaced files are kept in "
                  + path_below(at.target_root, journal.payload_folder) + ".");
        return false;
    }
    return true;
}

// Settles the killed install whose journal is `file`, unless another installer is running
// it: rolled back before any of its files were placed, finished while they were being
// placed, and its leftovers removed.
void settle_journaled_install(const Leftovers& at, const std::string& file)
{
    const std::string name = file.substr(0, file.size() - kJournalSuffix.size());
    const UniqueFd lock(
        ::openat(at.private_fd, (name + kLockSuffix).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock.valid() || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
        return; // another installer is running this install
    const std::string journal_path = at.private_path + "/" + file;
    InstallJournal journal;
    try {
        journal = read_journal_at(at.private_fd, file, journal_path);
    } catch (const std::exception& e) {
        at.report("A damaged install journal was removed: " + std::string(e.what()));
        remove_tree_at(at.private_fd, name, at.private_path + "/" + name);
        unlink_if_there(at.private_fd, file);
        unlink_if_there(at.private_fd, name + kLockSuffix);
        return;
    }
    const std::vector<std::string> same_system = {kInstallerPrivateFolder, name, "payload"};
    const bool payload_is_ours = journal.payload_folder == same_system
        || (journal.payload_folder.size() >= 2 && journal.payload_folder.back() == name + kPayloadSuffix
            && journal.payload_folder[journal.payload_folder.size() - 2] == kInstallerPrivateFolder);
    if (journal.work_folder != name || !payload_is_ours) {
        at.report("An install journal that names another install (" + journal.work_folder
                  + ") was removed: " + journal_path);
        unlink_if_there(at.private_fd, file);
        unlink_if_there(at.private_fd, name + kLockSuffix);
        return;
    }
    const std::string what = describe(at.target_root, journal);
    if (journal.phase == InstallPhase::placing) {
        if (!finish_placing(at, journal, what))
            return;
        at.report(what
                  + " was repaired: the rest of its files were placed. Its postinstall script and receipt did not "
                    "run; install the package again.");
    } else if (journal.phase == InstallPhase::staging) {
        at.report(what
                  + " was rolled back: none of its files had been placed. Its scripts and receipt did not run; "
                    "install the package again.");
    } else {
        at.report(what
                  + " had placed its files, but its postinstall script and receipt may not have run; install the "
                    "package again.");
    }
    remove_folder_below(at.target_fd.get(), at.target_root, journal.payload_folder);
    remove_tree_at(at.private_fd, name, at.private_path + "/" + name);
    unlink_if_there(at.private_fd, file);
    unlink_if_there(at.private_fd, name + kLockSuffix);
}

} // namespace

void recover_interrupted_installs(int held_target_fd, const std::string& target_root,
                                  const std::function<void(const std::string&)>& report)
{
    const RaisedDescriptorLimit descriptors; // placing and removing hold one or two per folder level
    const UniqueFd target_fd
        = held_target_fd >= 0 ? duplicate_fd(held_target_fd, target_root) : open_folder(target_root);
    struct stat st { };
    const std::string private_path = path_below(target_root, {kInstallerPrivateFolder});
    if (!stat_at(target_fd.get(), kInstallerPrivateFolder, st, private_path))
        return;
    const UniqueFd private_fd = open_private_folder(target_fd.get(), target_root);
    const Leftovers at{target_fd, target_root, private_fd.get(), private_path, report};
    const std::vector<std::string> files = folder_names(private_fd.get(), private_path);
    remove_installs_without_journal(at, files);
    for (const std::string& file : files) {
        if (file.size() > 4 && file.compare(file.size() - 4, 4, ".tmp") == 0)
            unlink_if_there(private_fd.get(), file);
        else if (ends_with(file, kJournalSuffix))
            settle_journaled_install(at, file);
    }
}

} // namespace mactools
