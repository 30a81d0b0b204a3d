#include "cpio_extractor.h"

#include "cpio_reader.h"
#include "dir_fd_walk.h"
#include "format_error.h"
#include "posix_file.h"
#include "resource_budget.h"
#include "safe_path.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mactools {

namespace {

// A folder the archive made or claimed; its metadata is applied at the end, on the
// folder found at the same place if and only if it is still the same inode.
struct DirectoryFixup {
    std::vector<std::string> parts;
    FileId id;
    mode_t mode;
    std::int64_t mtime;
    std::uint32_t uid, gid;
    bool apply_mode;
};

// Where the first name of a hard-linked file was written.
struct FirstName {
    std::vector<std::string> parts;
    FileId parent;
    FileId file;
};

std::string quoted(const std::string& name)
{
    return "\"" + name + "\"";
}

const char* unsupported_type_name(mode_t type)
{
    switch (type) {
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFIFO: return "a fifo";
    case S_IFSOCK: return "a socket";
    default: return nullptr;
    }
}

class Extractor {
public:
    Extractor(int root_fd, std::string root_path, const ExtractOptions& options)
        : root_fd_(root_fd), root_path_(std::move(root_path)), options_(options), buffer_(256 * 1024)
    {
    }

    ExtractSummary run(ByteSource& stream)
    {
        cpio::Reader reader(stream);
        cpio::Entry entry;
        while (reader.next(entry)) {
            if (options_.max_entries && summary_.entries == options_.max_entries)
                throw LimitError("the archive holds more than " + std::to_string(options_.max_entries) + " entries");
            extract_entry(reader, entry);
            ++summary_.entries;
        }
        // Innermost folders first, so a read-only parent does not block its children.
        for (auto it = directories_.rbegin(); it != directories_.rend(); ++it)
            finish_directory(*it);
        return summary_;
    }

private:
    std::string shown(const std::vector<std::string>& parts, std::size_t count = std::string::npos) const
    {
        return root_path_ + "/" + join_components(parts, count);
    }

    // Opens the folder that holds the entry named by `parts`. Missing folders are
    // made when `create` is set. A link made by this archive is never gone through;
    // a link that was there before is followed while it leads to a folder inside.
    UniqueFd open_parent(const std::vector<std::string>& parts, const std::string& name, bool create)
    {
        UniqueFd current = duplicate_fd(root_fd_, root_path_);
        std::vector<std::string> walked;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            const std::string& part = parts[i];
            const std::string where = shown(parts, i + 1);
            struct stat st { };
            if (!stat_at(current.get(), part, st, where)) {
                if (!create)
                    throw FormatError("entry " + quoted(name) + ": the folder " + quoted(where)
                                      + " went away during extraction");
                if (::mkdirat(current.get(), part.c_str(), 0755) != 0)
                    throw_errno("cannot create the folder", where);
                if (!stat_at(current.get(), part, st, where))
                    throw_errno("cannot examine", where);
            }
            if (S_ISLNK(st.st_mode)) {
                if (made_links_.count(file_id(st)))
                    throw FormatError("entry " + quoted(name) + " lies below " + quoted(join_components(parts, i + 1))
                                      + ", a symbolic link made by this archive; entries are never installed through "
                                        "the archive's own links");
                std::vector<std::string> through = walked;
                through.push_back(part);
                ResolvedFolder resolved = resolve_inside(root_fd_, root_path_, through);
                if (resolved.result == Resolution::dangling)
                    throw FormatError("entry " + quoted(name) + " would be written through the dangling symbolic link "
                                      + quoted(where));
                if (resolved.result == Resolution::outside)
                    throw FormatError("entry " + quoted(name) + " would be written through the symbolic link "
                                      + quoted(where) + ", which points outside the destination");
                if (resolved.result == Resolution::not_folder)
                    throw FormatError("entry " + quoted(name) + ": " + quoted(where) + " is not a folder");
                current = std::move(resolved.fd);
                walked = std::move(resolved.components);
                continue;
            }
            if (!S_ISDIR(st.st_mode))
                throw FormatError("entry " + quoted(name) + ": " + quoted(where) + " is not a folder");
            current = open_folder_at(current.get(), part, where);
            walked.push_back(part);
        }
        return current;
    }

    // The folder that holds the entry named by `parts`, made if missing, as open_parent(parts,
    // name, true) finds it, for the next write. Entries come folder by folder, so the folders
    // of the last walk are kept open (the first kMaxKeptFolders levels) and a walk starts
    // below the deepest one the new entry shares. A kept folder was reached without any
    // link and cannot have been replaced since: this extraction never removes a folder, and
    // refuses to put anything else where one is. A walk that meets a link is done whole by
    // open_parent, as before.
    int parent_for(const std::vector<std::string>& parts, const std::string& name)
    {
        const std::size_t depth = parts.size() - 1;
        std::size_t shared = 0;
        while (shared < depth && shared < kept_names_.size() && kept_names_[shared] == parts[shared])
            ++shared;
        kept_names_.resize(shared);
        kept_folders_.resize(shared);
        UniqueFd deeper; // below the kept levels
        int current = shared ? kept_folders_.back().get() : root_fd_;
        for (std::size_t i = shared; i < depth; ++i) {
            const std::string& part = parts[i];
            const std::string where = shown(parts, i + 1);
            struct stat st { };
            if (!stat_at(current, part, st, where)) {
                if (::mkdirat(current, part.c_str(), 0755) != 0)
                    throw_errno("cannot create the folder", where);
                if (!stat_at(current, part, st, where))
                    throw_errno("cannot examine", where);
            }
            if (S_ISLNK(st.st_mode)) {
                walked_through_link_ = open_parent(parts, name, true);
                return walked_through_link_.get();
            }
            if (!S_ISDIR(st.st_mode))
                throw FormatError("entry " + quoted(name) + ": " + quoted(where) + " is not a folder");
            UniqueFd folder = open_folder_at(current, part, where);
            if (i < kMaxKeptFolders) {
                kept_names_.push_back(part);
                kept_folders_.push_back(std::move(folder));
                current = kept_folders_.back().get();
            } else {
                deeper = std::move(folder);
                current = deeper.get();
            }
        }
        if (deeper.valid()) {
            walked_through_link_ = std::move(deeper);
            return walked_through_link_.get();
        }
        return current;
    }

    // Clears the way for a non-folder: an existing file or link is removed (never
    // written through), an existing folder is an error.
    void remove_existing(int parent, const std::string& leaf, const std::string& name, const std::string& where)
    {
        struct stat st { };
        if (!stat_at(parent, leaf, st, where))
            return;
        if (S_ISDIR(st.st_mode))
            throw FormatError("entry " + quoted(name) + ": a folder already exists at " + quoted(where));
        if (::unlinkat(parent, leaf.c_str(), 0) != 0)
            throw_errno("cannot replace", where);
    }

    mode_t permitted_mode(const cpio::Entry& entry) const
    {
        mode_t mode = static_cast<mode_t>(entry.mode & 07777);
        if (!options_.set_owners)
            mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
        return mode;
    }

    void extract_entry(cpio::Reader& reader, const cpio::Entry& entry)
    {
        const std::vector<std::string> parts = safe_components(entry.name);
        const mode_t type = static_cast<mode_t>(entry.mode) & S_IFMT;
        if (const char* what = unsupported_type_name(type))
            throw FormatError("entry " + quoted(entry.name) + " is " + what
                              + "; packages that install device nodes, fifos or sockets are not supported");
        if (type != S_IFDIR && type != S_IFLNK && type != S_IFREG && type != 0)
            throw FormatError("entry " + quoted(entry.name) + " has a type that cannot be installed");
        if (options_.on_entry)
            options_.on_entry(entry.name, type);
        if (parts.empty()) {
            if (type != S_IFDIR)
                throw FormatError("entry " + quoted(entry.name) + " would replace the destination with a non-folder");
            return; // the destination keeps its own mode, owner and times
        }
        const int parent = parent_for(parts, entry.name);
        if (type == S_IFDIR)
            make_directory(parent, parts, entry);
        else if (type == S_IFLNK)
            make_symlink(parent, parts, entry);
        else
            make_file(reader, parent, parts, entry);
    }

    void make_directory(int parent, const std::vector<std::string>& parts, const cpio::Entry& entry)
    {
        const std::string& leaf = parts.back();
        const std::string where = shown(parts);
        struct stat st { };
        bool existed = false;
        if (stat_at(parent, leaf, st, where)) {
            if (S_ISLNK(st.st_mode)) {
                if (made_links_.count(file_id(st)))
                    throw FormatError("entry " + quoted(entry.name)
                                      + " is a folder where this archive made a symbolic link");
                ResolvedFolder resolved = resolve_inside(root_fd_, root_path_, parts);
                if (resolved.result == Resolution::folder)
                    return; // a link that was there before stays; its folder keeps its own metadata
                if (resolved.result != Resolution::dangling)
                    throw FormatError("entry " + quoted(entry.name) + ": " + quoted(where)
                                      + " is a symbolic link that does not lead to a folder inside the destination");
                // A link that leads nowhere is replaced by the folder, never followed.
            }
            if (S_ISDIR(st.st_mode))
                existed = true;
            else if (::unlinkat(parent, leaf.c_str(), 0) != 0)
                throw_errno("cannot replace", where);
        }
        if (!existed) {
            if (::mkdirat(parent, leaf.c_str(), 0700) != 0)
                throw_errno("cannot create the folder", where);
            if (!stat_at(parent, leaf, st, where))
                throw_errno("cannot examine", where);
        }
        directories_.push_back({parts, file_id(st), permitted_mode(entry), static_cast<std::int64_t>(entry.mtime),
                                entry.uid, entry.gid, !existed || options_.overwrite_directory_permissions});
    }

    void make_symlink(int parent, const std::vector<std::string>& parts, const cpio::Entry& entry)
    {
        const std::string& leaf = parts.back();
        const std::string where = shown(parts);
        remove_existing(parent, leaf, entry.name, where);
        if (::symlinkat(entry.link_target.c_str(), parent, leaf.c_str()) != 0)
            throw_errno("cannot create the symbolic link", where);
        struct stat st { };
        if (!stat_at(parent, leaf, st, where))
            throw_errno("cannot examine", where);
        made_links_.insert(file_id(st));
        if (options_.set_owners && ::fchownat(parent, leaf.c_str(), entry.uid, entry.gid, AT_SYMLINK_NOFOLLOW) != 0)
            throw_errno("cannot set the owner of", where);
        const struct timespec times[2] = {{static_cast<time_t>(entry.mtime), 0}, {static_cast<time_t>(entry.mtime), 0}};
        if (::utimensat(parent, leaf.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            throw_errno("cannot set the time of", where);
    }

    // Makes `leaf` in `parent` a second name of the file first written as `first`,
    // linking relative to that file's folder after checking that folder and file are
    // still the ones the archive wrote.
    void link_to_first_name(const FirstName& first, int parent, const std::string& leaf, const cpio::Entry& entry)
    {
        const std::string first_name = join_components(first.parts);
        const std::string refused = "entry " + quoted(entry.name) + " is a hard link to " + quoted(first_name)
            + ", which a later entry replaced or moved";
        UniqueFd first_parent = open_parent(first.parts, entry.name, false);
        struct stat st { };
        if (::fstat(first_parent.get(), &st) != 0)
            throw_errno("cannot examine", shown(first.parts, first.parts.size() - 1));
        if (file_id(st) != first.parent)
            throw FormatError(refused);
        if (!stat_at(first_parent.get(), first.parts.back(), st, shown(first.parts)) || !S_ISREG(st.st_mode)
            || file_id(st) != first.file)
            throw FormatError(refused);
        if (::linkat(first_parent.get(), first.parts.back().c_str(), parent, leaf.c_str(), 0) != 0)
            throw_errno("cannot make the hard link", root_path_ + "/" + entry.name);
    }

    void make_file(cpio::Reader& reader, int parent, const std::vector<std::string>& parts, const cpio::Entry& entry)
    {
        const std::string& leaf = parts.back();
        const std::string where = shown(parts);
        remove_existing(parent, leaf, entry.name, where);
        // Hard links: later names of an inode become links to the first one; the data
        // repeated with them is skipped by the reader.
        const auto key = std::make_pair(entry.dev, entry.ino);
        if (entry.nlink > 1) {
            const auto found = first_names_.find(key);
            if (found != first_names_.end()) {
                link_to_first_name(found->second, parent, leaf, entry);
                return;
            }
        }
        UniqueFd fd(::openat(parent, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid())
            throw_errno("cannot create", where);
        for (;;) {
            const std::size_t got = reader.read_data(buffer_.data(), buffer_.size());
            if (got == 0)
                break;
            if (options_.max_bytes && got > options_.max_bytes - summary_.bytes)
                throw LimitError("the archive unpacks to more than " + describe_size(options_.max_bytes));
            write_all(fd.get(), buffer_.data(), got, where);
            summary_.bytes += got;
        }
        if (options_.set_owners && ::fchown(fd.get(), entry.uid, entry.gid) != 0)
            throw_errno("cannot set the owner of", where);
        if (::fchmod(fd.get(), permitted_mode(entry)) != 0)
            throw_errno("cannot set the mode of", where);
        set_times(fd.get(), where, entry.mtime);
        if (entry.nlink > 1) {
            struct stat file_st {
            }, parent_st{};
            if (::fstat(fd.get(), &file_st) != 0 || ::fstat(parent, &parent_st) != 0)
                throw_errno("cannot examine", where);
            first_names_[key] = FirstName{parts, file_id(parent_st), file_id(file_st)};
        }
    }

    static void set_times(int fd, const std::string& where, std::uint64_t mtime)
    {
        const struct timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
        if (::futimens(fd, times) != 0)
            throw_errno("cannot set the time of", where);
    }

    void finish_directory(const DirectoryFixup& dir)
    {
        const std::string name = join_components(dir.parts);
        const std::string where = shown(dir.parts);
        UniqueFd parent = open_parent(dir.parts, name, false);
        struct stat st { };
        if (!stat_at(parent.get(), dir.parts.back(), st, where) || !S_ISDIR(st.st_mode) || file_id(st) != dir.id)
            throw FormatError("the folder " + quoted(name) + " was replaced during extraction");
        UniqueFd fd = open_folder_at(parent.get(), dir.parts.back(), where);
        if (::fstat(fd.get(), &st) != 0 || file_id(st) != dir.id)
            throw FormatError("the folder " + quoted(name) + " was replaced during extraction");
        if (options_.set_owners && ::fchown(fd.get(), dir.uid, dir.gid) != 0)
            throw_errno("cannot set the owner of", where);
        if (dir.apply_mode && ::fchmod(fd.get(), dir.mode) != 0)
            throw_errno("cannot set the mode of", where);
        set_times(fd.get(), where, static_cast<std::uint64_t>(dir.mtime));
    }

    // Few enough open folders that a deep tree does not run out of descriptors.
    static constexpr std::size_t kMaxKeptFolders = 32;

    int root_fd_;
    std::string root_path_;
    std::vector<std::string> kept_names_; // the folders of the last walk, from the top
    std::vector<UniqueFd> kept_folders_;
    UniqueFd walked_through_link_; // the last parent that is not a kept folder
    ExtractOptions options_;
    std::vector<std::uint8_t> buffer_;
    std::vector<DirectoryFixup> directories_;
    std::set<FileId> made_links_;
    std::map<std::pair<std::uint64_t, std::uint64_t>, FirstName> first_names_;
    ExtractSummary summary_;
};

} // namespace

ExtractSummary extract_cpio_at(ByteSource& cpio_stream, int folder_fd, const std::string& folder_path,
                               const ExtractOptions& options)
{
    return Extractor(folder_fd, folder_path, options).run(cpio_stream);
}

ExtractSummary extract_cpio(ByteSource& cpio_stream, const std::string& destination, const ExtractOptions& options)
{
    const std::string root = real_path(destination);
    const UniqueFd fd = open_folder(root);
    return extract_cpio_at(cpio_stream, fd.get(), root, options);
}

} // namespace mactools
