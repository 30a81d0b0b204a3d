#include "cpio_extractor.h"

#include "cpio_reader.h"
#include "format_error.h"
#include "posix_file.h"
#include "safe_path.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace mactools {

namespace {

struct DirectoryFixup {
    std::string path;
    mode_t mode;
    std::int64_t mtime;
    std::uint32_t uid, gid;
    bool apply_mode;
};

class Extractor {
public:
    Extractor(const std::string& destination, const ExtractOptions& options)
        : root_(real_path(destination)), options_(options), buffer_(256 * 1024)
    {
    }

    ExtractSummary run(ByteSource& stream)
    {
        cpio::Reader reader(stream);
        cpio::Entry entry;
        while (reader.next(entry)) {
            extract_entry(reader, entry);
            ++summary_.entries;
        }
        // Innermost folders first, so a read-only parent does not block its children.
        for (auto it = directories_.rbegin(); it != directories_.rend(); ++it)
            finish_directory(*it);
        return summary_;
    }

private:
    // Makes sure every folder above the entry exists inside the destination and
    // returns the entry's path on disk.
    std::string prepare_parent(const std::vector<std::string>& parts, const std::string& name)
    {
        std::string path = root_;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            path += "/" + parts[i];
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) {
                if (errno != ENOENT)
                    throw_errno("cannot examine", path);
                if (::mkdir(path.c_str(), 0755) != 0)
                    throw_errno("cannot create the folder", path);
                continue;
            }
            if (S_ISLNK(st.st_mode)) {
                // Following a link is allowed only while it stays inside the destination.
                std::string target;
                try {
                    target = real_path(path);
                } catch (const IoError&) {
                    throw FormatError("entry \"" + name + "\" would be written through the dangling symbolic link \"" + path + "\"");
                }
                if (!is_within(root_, target))
                    throw FormatError("entry \"" + name + "\" would be written through the symbolic link \"" + path
                                      + "\", which points outside the destination");
                if (::stat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                    throw FormatError("entry \"" + name + "\": \"" + path + "\" is not a folder");
                continue;
            }
            if (!S_ISDIR(st.st_mode))
                throw FormatError("entry \"" + name + "\": \"" + path + "\" is not a folder");
        }
        return parts.empty() ? root_ : path + "/" + parts.back();
    }

    // Clears the way for a non-directory: an existing file or link is removed (never
    // written through), an existing directory is an error.
    void remove_existing(const std::string& path, const std::string& name)
    {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            return;
        if (S_ISDIR(st.st_mode))
            throw FormatError("entry \"" + name + "\": a folder already exists at \"" + path + "\"");
        if (::unlink(path.c_str()) != 0)
            throw_errno("cannot replace", path);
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
        if (options_.on_entry)
            options_.on_entry(entry.name, type);
        const std::string path = prepare_parent(parts, entry.name);
        if (type == S_IFDIR)
            make_directory(path, entry);
        else if (type == S_IFLNK)
            make_symlink(path, entry);
        else if (type == S_IFREG || type == 0)
            make_file(reader, path, entry);
        else if (type == S_IFCHR || type == S_IFBLK)
            make_device(path, entry);
        else
            throw FormatError("entry \"" + entry.name + "\" has a type that cannot be installed");
    }

    void make_directory(const std::string& path, const cpio::Entry& entry)
    {
        struct stat st {};
        bool existed = false;
        if (::lstat(path.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) {
                std::string target;
                try {
                    target = real_path(path);
                } catch (const IoError&) {
                }
                struct stat target_st {};
                const bool dangling = target.empty() || ::stat(target.c_str(), &target_st) != 0;
                if (!dangling) {
                    if (!is_within(root_, target) || !S_ISDIR(target_st.st_mode))
                        throw FormatError("entry \"" + entry.name + "\": \"" + path
                                          + "\" is a symbolic link that does not lead to a folder inside the destination");
                    return; // the link stays; its folder's own mode is left alone
                }
                // A link that leads nowhere is replaced by the folder, never followed.
            }
            if (!S_ISDIR(st.st_mode)) {
                if (::unlink(path.c_str()) != 0)
                    throw_errno("cannot replace", path);
            } else {
                existed = true;
            }
        }
        if (!existed && ::mkdir(path.c_str(), 0700) != 0)
            throw_errno("cannot create the folder", path);
        // The destination folder itself keeps its mode and owner: an install into
        // "/Applications" must never change "/Applications".
        if (existed && path == root_)
            return;
        directories_.push_back({path, permitted_mode(entry), static_cast<std::int64_t>(entry.mtime), entry.uid,
                                entry.gid, !existed || options_.overwrite_directory_permissions});
    }

    void make_symlink(const std::string& path, const cpio::Entry& entry)
    {
        if (path == root_)
            throw FormatError("entry \"" + entry.name + "\" would replace the destination with a symbolic link");
        remove_existing(path, entry.name);
        if (::symlink(entry.link_target.c_str(), path.c_str()) != 0)
            throw_errno("cannot create the symbolic link", path);
        if (options_.set_owners && ::lchown(path.c_str(), entry.uid, entry.gid) != 0)
            throw_errno("cannot set the owner of", path);
        set_times(-1, path, entry.mtime, AT_SYMLINK_NOFOLLOW);
    }

    void make_file(cpio::Reader& reader, const std::string& path, const cpio::Entry& entry)
    {
        if (path == root_)
            throw FormatError("entry \"" + entry.name + "\" would replace the destination with a file");
        remove_existing(path, entry.name);
        // Hard links: later names of an inode become links to the first one.
        if (entry.nlink > 1) {
            const auto key = std::make_pair(entry.dev, entry.ino);
            const auto found = hard_links_.find(key);
            if (found != hard_links_.end() && ::link(found->second.c_str(), path.c_str()) == 0)
                return; // the data repeated with this entry is skipped by the reader
            hard_links_.emplace(key, path);
        }
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid())
            throw_errno("cannot create", path);
        for (;;) {
            const std::size_t got = reader.read_data(buffer_.data(), buffer_.size());
            if (got == 0)
                break;
            write_all(fd.get(), buffer_.data(), got, path);
            summary_.bytes += got;
        }
        if (options_.set_owners && ::fchown(fd.get(), entry.uid, entry.gid) != 0)
            throw_errno("cannot set the owner of", path);
        if (::fchmod(fd.get(), permitted_mode(entry)) != 0)
            throw_errno("cannot set the mode of", path);
        set_times(fd.get(), path, entry.mtime, 0);
    }

    void make_device(const std::string& path, const cpio::Entry& entry)
    {
        if (!options_.set_owners)
            throw FormatError("entry \"" + entry.name + "\" is a device, which only root can create");
        remove_existing(path, entry.name);
        const dev_t device = static_cast<dev_t>(entry.rdev);
        if (::mknod(path.c_str(), static_cast<mode_t>(entry.mode), device) != 0)
            throw_errno("cannot create the device", path);
        if (::lchown(path.c_str(), entry.uid, entry.gid) != 0)
            throw_errno("cannot set the owner of", path);
    }

    static void set_times(int fd, const std::string& path, std::uint64_t mtime, int flags)
    {
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(mtime);
        times[0].tv_nsec = times[1].tv_nsec = 0;
        const int result = fd >= 0 ? ::futimens(fd, times) : ::utimensat(AT_FDCWD, path.c_str(), times, flags);
        if (result != 0)
            throw_errno("cannot set the time of", path);
    }

    void finish_directory(const DirectoryFixup& dir)
    {
        if (options_.set_owners && ::lchown(dir.path.c_str(), dir.uid, dir.gid) != 0)
            throw_errno("cannot set the owner of", dir.path);
        if (dir.apply_mode && ::chmod(dir.path.c_str(), dir.mode) != 0)
            throw_errno("cannot set the mode of", dir.path);
        set_times(-1, dir.path, static_cast<std::uint64_t>(dir.mtime), AT_SYMLINK_NOFOLLOW);
    }

    std::string root_;
    ExtractOptions options_;
    std::vector<std::uint8_t> buffer_;
    std::vector<DirectoryFixup> directories_;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> hard_links_;
    ExtractSummary summary_;
};

} // namespace

ExtractSummary extract_cpio(ByteSource& cpio_stream, const std::string& destination, const ExtractOptions& options)
{
    return Extractor(destination, options).run(cpio_stream);
}

} // namespace mactools
