#include "cpio_extractor.h"

#include "cpio_reader.h"
#include "dir_fd_walk.h"
#include "file_writer_pool.h"
#include "format_error.h"
#include "posix_file.h"
#include "processors.h"
#include "resource_budget.h"
#include "safe_path.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <sys/xattr.h>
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
        : root_fd_(root_fd), root_path_(std::move(root_path)), options_(options),
          writers_(writer_threads(options.file_writers)), egid_(::getegid()), euid_(::geteuid()),
          umask_(current_umask())
    {
        auto root = std::make_shared<OpenedFolder>();
        root->fd = root_fd_;
        struct stat st { };
        if (::fstat(root_fd_, &st) != 0)
            throw_errno("cannot examine", root_path_);
        describe_folder(*root, st);
        root_ = std::move(root);
    }

    ExtractSummary run(ByteSource& stream)
    {
        try {
            cpio::Reader reader(stream);
            cpio::Entry entry;
            while (reader.next(entry)) {
                if (options_.max_entries && summary_.entries == options_.max_entries)
                    throw LimitError("the archive holds more than " + std::to_string(options_.max_entries)
                                     + " entries");
                extract_entry(reader, entry);
                ++summary_.entries;
                if (writers_.failed())
                    break;
            }
            writers_.wait_idle(); // throws the earliest entry's failure
        } catch (...) {
            // The failure of the earliest entry is the one reported, as when the files
            // were written one after another.
            settle_all();
            if (writers_.failed_index() < summary_.entries)
                std::rethrow_exception(writers_.failure());
            throw;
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
    std::shared_ptr<const OpenedFolder> parent_for(const std::vector<std::string>& parts, const std::string& name)
    {
        const std::size_t depth = parts.size() - 1;
        std::size_t shared = 0;
        while (shared < depth && shared < kept_names_.size() && kept_names_[shared] == parts[shared])
            ++shared;
        kept_names_.resize(shared);
        kept_folders_.resize(shared);
        std::shared_ptr<const OpenedFolder> current = shared ? kept_folders_.back() : root_;
        for (std::size_t i = shared; i < depth; ++i) {
            const std::string& part = parts[i];
            const std::string where = shown(parts, i + 1);
            settle(*current, part);
            auto folder = std::make_shared<OpenedFolder>();
            folder->owned = try_open_folder_at(current->fd, part);
            if (!folder->owned.valid()) {
                struct stat st { };
                if (!stat_at(current->fd, part, st, where)) {
                    if (::mkdirat(current->fd, part.c_str(), 0755) != 0)
                        throw_errno("cannot create the folder", where);
                    if (!stat_at(current->fd, part, st, where))
                        throw_errno("cannot examine", where);
                }
                if (S_ISLNK(st.st_mode))
                    return parent_through_link(parts, name);
                if (!S_ISDIR(st.st_mode))
                    throw FormatError("entry " + quoted(name) + ": " + quoted(where) + " is not a folder");
                folder->owned = open_folder_at(current->fd, part, where);
            }
            folder->fd = folder->owned.get();
            struct stat st { };
            if (::fstat(folder->fd, &st) != 0)
                throw_errno("cannot examine", where);
            describe_folder(*folder, st);
            current = std::move(folder);
            if (i < kMaxKeptFolders) {
                kept_names_.push_back(part);
                kept_folders_.push_back(current);
            }
        }
        return current;
    }

    // The parent of an entry whose walk meets a link: walked whole by open_parent once the
    // files handed to the writers are written.
    std::shared_ptr<const OpenedFolder> parent_through_link(const std::vector<std::string>& parts,
                                                            const std::string& name)
    {
        settle_all();
        auto folder = std::make_shared<OpenedFolder>();
        folder->owned = open_parent(parts, name, true);
        folder->fd = folder->owned.get();
        struct stat st { };
        if (::fstat(folder->fd, &st) != 0)
            throw_errno("cannot examine", shown(parts, parts.size() - 1));
        describe_folder(*folder, st);
        return folder;
    }

    void describe_folder(OpenedFolder& folder, const struct stat& st) const
    {
        folder.id = file_id(st);
        folder.new_file_gid = (st.st_mode & S_ISGID) ? st.st_gid : egid_;
        // Any answer but "no such attribute" (a default ACL, or a file system that cannot
        // tell) leaves the umask out of it: such a folder's files are given their mode.
        folder.has_default_acl = ::fgetxattr(folder.fd, "system.posix_acl_default", nullptr, 0) >= 0
            || (errno != ENODATA && errno != ENOTSUP);
    }

    // Before this thread touches `leaf` in `parent` itself: a file of that name handed to
    // the writers is written first, so that names change in archive order.
    void settle(const OpenedFolder& parent, const std::string& leaf)
    {
        if (writers_.pending(parent.id, leaf))
            writers_.wait_idle_for(parent.id);
    }

    // Every file handed to the writers written (or dropped after a failure, which the caller
    // learns of from writers_.failed()).
    void settle_all()
    {
        try {
            writers_.wait_idle();
        } catch (...) {
        }
    }

    static unsigned writer_threads(int asked)
    {
        if (asked >= 0)
            return static_cast<unsigned>(asked);
        // One more than the processors: a writer waiting in the kernel (for the journal, for
        // a folder's lock) then leaves no processor idle.
        const unsigned processors = usable_processors();
        return processors < 2 ? 0 : std::min(processors + 1, 4u);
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
        const std::shared_ptr<const OpenedFolder> parent = parent_for(parts, entry.name);
        if (type == S_IFDIR)
            make_directory(*parent, parts, entry);
        else if (type == S_IFLNK)
            make_symlink(*parent, parts, entry);
        else
            make_file(reader, parent, parts, entry);
    }

    void make_directory(const OpenedFolder& folder, const std::vector<std::string>& parts, const cpio::Entry& entry)
    {
        const int parent = folder.fd;
        const std::string& leaf = parts.back();
        const std::string where = shown(parts);
        settle(folder, leaf);
        struct stat st { };
        bool existed = false;
        if (::mkdirat(parent, leaf.c_str(), 0700) == 0) {
            if (!stat_at(parent, leaf, st, where))
                throw_errno("cannot examine", where);
            directories_.push_back({parts, file_id(st), permitted_mode(entry), static_cast<std::int64_t>(entry.mtime),
                                    entry.uid, entry.gid, true});
            return;
        }
        if (errno != EEXIST)
            throw_errno("cannot create the folder", where);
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

    void make_symlink(const OpenedFolder& folder, const std::vector<std::string>& parts, const cpio::Entry& entry)
    {
        const int parent = folder.fd;
        const std::string& leaf = parts.back();
        const std::string where = shown(parts);
        settle(folder, leaf);
        remove_existing_entry(parent, leaf, entry.name, where);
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

    // What a regular file is created with and what it takes after its bytes: its final
    // permissions at creation unless the umask would take some away or a set-id bit needs
    // the owner set first, an owner only when it differs from the one it starts with.
    FileFinish finish_for(const cpio::Entry& entry, const OpenedFolder& parent) const
    {
        FileFinish finish;
        finish.mode = permitted_mode(entry);
        finish.creation_mode = finish.mode & 0777;
        finish.set_mode = umask_ < 0 || parent.has_default_acl || (finish.mode & 07000) != 0
            || (finish.creation_mode & static_cast<mode_t>(umask_)) != 0;
        finish.set_owner = options_.set_owners && (entry.uid != euid_ || entry.gid != parent.new_file_gid);
        finish.uid = entry.uid;
        finish.gid = entry.gid;
        finish.mtime = entry.mtime;
        return finish;
    }

    void make_file(cpio::Reader& reader, const std::shared_ptr<const OpenedFolder>& folder,
                   const std::vector<std::string>& parts, const cpio::Entry& entry)
    {
        FilePiece piece;
        piece.parent = folder;
        piece.leaf = parts.back();
        piece.name = entry.name;
        piece.where = shown(parts);
        piece.index = summary_.entries;
        piece.finish = finish_for(entry, *folder);
        if (entry.nlink > 1) {
            make_linked_file(reader, std::move(piece), parts, entry);
            return;
        }
        if (entry.size > kPieceSize) {
            write_here(reader, std::move(piece), *folder);
            return;
        }
        std::uint64_t left = entry.size;
        for (;;) {
            const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPieceSize));
            piece.bytes = writers_.buffer(room);
            std::size_t filled = 0;
            bool ended = false;
            while (filled < room) {
                const std::size_t got = reader.read_data(piece.bytes.data.get() + filled, room - filled);
                if (got == 0) {
                    ended = true;
                    break;
                }
                count_bytes(got);
                filled += got;
            }
            piece.bytes.size = filled;
            left -= filled;
            piece.last = ended || left == 0;
            const bool last = piece.last;
            FilePiece next;
            if (!last) {
                next.parent = piece.parent;
                next.leaf = piece.leaf;
                next.name = piece.name;
                next.where = piece.where;
                next.index = piece.index;
                next.finish = piece.finish;
                next.first = false;
            }
            writers_.write(std::move(piece));
            if (last)
                break;
            piece = std::move(next);
        }
    }

    // A large file is written on this thread, as it is read: its bytes are inflated on
    // another thread already, and handing them to a writer would only add a thread to
    // the processors' work.
    void write_here(cpio::Reader& reader, FilePiece piece, const OpenedFolder& folder)
    {
        settle(folder, piece.leaf);
        UniqueFd fd;
        piece.last = false;
        piece.bytes = writers_.buffer(kPieceSize);
        for (;;) {
            const std::size_t got = reader.read_data(piece.bytes.data.get(), kPieceSize);
            if (got == 0)
                break;
            count_bytes(got);
            piece.bytes.size = got;
            write_file_piece(piece, fd);
            piece.first = false;
        }
        piece.bytes.size = 0;
        piece.last = true;
        write_file_piece(piece, fd);
    }

    void count_bytes(std::size_t got)
    {
        if (options_.max_bytes && got > options_.max_bytes - summary_.bytes)
            throw LimitError("the archive unpacks to more than " + describe_size(options_.max_bytes));
        summary_.bytes += got;
    }

    // A file with more than one name is written on this thread: a later name links to the
    // first one, which must be there and still be the file written.
    void make_linked_file(cpio::Reader& reader, FilePiece piece, const std::vector<std::string>& parts,
                          const cpio::Entry& entry)
    {
        settle_all();
        const int parent = piece.parent->fd;
        const std::string& leaf = piece.leaf;
        const std::string& where = piece.where;
        // Later names of an inode become links to the first one; the data repeated with
        // them is skipped by the reader.
        const auto key = std::make_pair(entry.dev, entry.ino);
        const auto found = first_names_.find(key);
        if (found != first_names_.end()) {
            remove_existing_entry(parent, leaf, entry.name, where);
            link_to_first_name(found->second, parent, leaf, entry);
            return;
        }
        UniqueFd fd;
        piece.last = false;
        std::vector<std::uint8_t> buffer(256 * 1024);
        for (;;) {
            const std::size_t got = reader.read_data(buffer.data(), buffer.size());
            if (got == 0 && !piece.first)
                break;
            count_bytes(got);
            piece.bytes.data.reset(new std::uint8_t[got == 0 ? 1 : got]);
            std::copy(buffer.data(), buffer.data() + got, piece.bytes.data.get());
            piece.bytes.size = got;
            piece.bytes.capacity = got;
            write_file_piece(piece, fd);
            piece.first = false;
            if (got == 0)
                break;
        }
        struct stat file_st {
        }, parent_st{};
        if (::fstat(fd.get(), &file_st) != 0 || ::fstat(parent, &parent_st) != 0)
            throw_errno("cannot examine", where);
        piece.bytes.size = 0;
        piece.last = true;
        write_file_piece(piece, fd);
        first_names_[key] = FirstName{parts, file_id(parent_st), file_id(file_st)};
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
        const int parent = finishing_parent(dir.parts, name);
        struct stat st { };
        if (!stat_at(parent, dir.parts.back(), st, where) || !S_ISDIR(st.st_mode) || file_id(st) != dir.id)
            throw FormatError("the folder " + quoted(name) + " was replaced during extraction");
        UniqueFd fd = open_folder_at(parent, dir.parts.back(), where);
        if (::fstat(fd.get(), &st) != 0 || file_id(st) != dir.id)
            throw FormatError("the folder " + quoted(name) + " was replaced during extraction");
        if (options_.set_owners && (st.st_uid != dir.uid || st.st_gid != dir.gid)
            && ::fchown(fd.get(), dir.uid, dir.gid) != 0)
            throw_errno("cannot set the owner of", where);
        if (dir.apply_mode && (st.st_mode & 07777) != dir.mode && ::fchmod(fd.get(), dir.mode) != 0)
            throw_errno("cannot set the mode of", where);
        set_times(fd.get(), where, static_cast<std::uint64_t>(dir.mtime));
    }

    // The folder that holds the folder named by `parts`, as open_parent(parts, name, false)
    // finds it. The folders are finished innermost first, so neighbours share most of their
    // walk: the folders of the last walk are kept open (as parent_for keeps them) and a walk
    // meets only real folders (a link on the way, or anything else, leaves it to
    // open_parent).
    int finishing_parent(const std::vector<std::string>& parts, const std::string& name)
    {
        const std::size_t depth = parts.size() - 1;
        std::size_t shared = 0;
        while (shared < depth && shared < finish_names_.size() && finish_names_[shared] == parts[shared])
            ++shared;
        finish_names_.resize(shared);
        finish_folders_.resize(shared);
        int current = shared ? finish_folders_.back().get() : root_fd_;
        for (std::size_t i = shared; i < depth; ++i) {
            UniqueFd next = try_open_folder_at(current, parts[i]);
            if (!next.valid()) {
                finish_names_.clear();
                finish_folders_.clear();
                finish_deeper_ = open_parent(parts, name, false);
                return finish_deeper_.get();
            }
            if (i < kMaxKeptFolders) {
                finish_names_.push_back(parts[i]);
                finish_folders_.push_back(std::move(next));
                current = finish_folders_.back().get();
            } else {
                finish_deeper_ = std::move(next);
                current = finish_deeper_.get();
            }
        }
        return current;
    }

    // Few enough open folders that a deep tree does not run out of descriptors.
    static constexpr std::size_t kMaxKeptFolders = 32;
    // A file's bytes go to the writers in pieces of at most this much.
    static constexpr std::uint64_t kPieceSize = FileWriterPool::kLargePiece;

    int root_fd_;
    std::string root_path_;
    std::shared_ptr<const OpenedFolder> root_;
    std::vector<std::string> kept_names_; // the folders of the last walk, from the top
    std::vector<std::shared_ptr<const OpenedFolder>> kept_folders_;
    std::vector<std::string> finish_names_; // the same for the walks that finish the folders
    std::vector<UniqueFd> finish_folders_;
    UniqueFd finish_deeper_; // the last finishing parent that is not one of finish_folders_
    ExtractOptions options_;
    FileWriterPool writers_;
    gid_t egid_;
    uid_t euid_;
    int umask_;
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
