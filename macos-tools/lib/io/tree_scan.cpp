#include "tree_scan.h"

#include "folder_scan.h"
#include "posix_file.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mactools {

namespace {

// The names in the open folder `handle` (at `dir`), sorted by their bytes.
std::vector<std::string> sorted_names(DIR* handle, const std::string& dir, const TreeScanOptions& options)
{
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(handle)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (std::find(options.excluded_names.begin(), options.excluded_names.end(), name)
            != options.excluded_names.end())
            continue;
        names.push_back(name);
    }
    if (errno != 0)
        throw_errno("cannot read the directory", dir);
    std::sort(names.begin(), names.end());
    return names;
}

// The target of the link `name` in the folder `dir_fd` (`path` in errors).
std::string read_link(int dir_fd, const char* name, const std::string& path, std::size_t size_hint)
{
    std::string target(std::max<std::size_t>(size_hint, 64) + 1, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(dir_fd, name, target.data(), target.size());
        if (n < 0)
            throw_errno("cannot read the symbolic link", path);
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// What lstat (or, with `follow`, stat) says of `name` in the folder `dir_fd` (AT_FDCWD: a
// path), with the target of a symbolic link; `path` names it in errors.
struct stat examine(int dir_fd, const char* name, const std::string& path, std::string& link_target,
                    bool follow = false)
{
    struct stat st { };
    if (::fstatat(dir_fd, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        throw_errno("cannot examine", path);
    link_target.clear();
    if (S_ISLNK(st.st_mode)) {
        link_target = read_link(dir_fd, name, path, static_cast<std::size_t>(st.st_size));
        st.st_mode = kSymlinkMode;
    }
    if (S_ISSOCK(st.st_mode) || S_ISFIFO(st.st_mode))
        throw IoError("\"" + path + "\" is a socket or FIFO, which a package cannot hold");
    return st;
}

// Closes a folder opened with opendir.
struct FolderHandle {
    DIR* handle;
    ~FolderHandle() { ::closedir(handle); }
};

} // namespace

std::vector<ScannedChild> examine_folder(const std::string& relative, const std::string& absolute,
                                         const struct stat& examined, const TreeScanOptions& options, int depth)
{
    if (depth > 2048)
        throw IoError("\"" + absolute + "\" is nested too deeply");
    // The folder's items are examined inside it while it is open (the kernel does not walk
    // each one's whole path).
    std::vector<ScannedChild> children;
    const int fd = ::open(absolute.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw_errno("cannot read the directory", absolute);
    struct stat opened { };
    if (::fstat(fd, &opened) != 0 || opened.st_dev != examined.st_dev || opened.st_ino != examined.st_ino) {
        ::close(fd);
        throw IoError("\"" + absolute
                      + "\" changed while it was being scanned (it is not the folder that was examined)");
    }
    DIR* handle = ::fdopendir(fd);
    if (!handle) {
        ::close(fd);
        throw_errno("cannot read the directory", absolute);
    }
    const FolderHandle folder{handle};
    std::string link_target;
    // Each child's paths are put together in the same two strings, which stop growing
    // after the first few children.
    std::string child_relative = relative + "/";
    std::string child_absolute = absolute + "/";
    const std::size_t relative_base = child_relative.size(), absolute_base = child_absolute.size();
    for (std::string& name : sorted_names(handle, absolute, options)) {
        if (options.excluded_path) {
            child_relative.resize(relative_base);
            child_relative += name;
            if (options.excluded_path(child_relative))
                continue;
        }
        child_absolute.resize(absolute_base);
        child_absolute += name;
        const struct stat st = examine(::dirfd(handle), name.c_str(), child_absolute, link_target);
        children.push_back({std::move(name), st, link_target});
    }
    return children;
}

void scan_directory(const std::string& relative, const std::string& absolute, const struct stat& examined,
                    const TreeScanOptions& options, TreeListing& items, std::uint32_t parent, int depth)
{
    // Listed once all are examined, each folder followed by what it holds.
    const std::vector<ScannedChild> children = examine_folder(relative, absolute, examined, options, depth);
    for (const ScannedChild& child : children) {
        const std::size_t index = items.add(parent, child.name, child.st, child.link_target);
        if (S_ISDIR(child.st.st_mode))
            scan_directory(relative + "/" + child.name, absolute + "/" + child.name, child.st, options, items,
                           static_cast<std::uint32_t>(index), depth + 1);
    }
}

std::size_t list_tree_into(TreeListing& listing, std::uint32_t parent, std::string_view name, const std::string& root,
                           const TreeScanOptions& options)
{
    std::string link_target;
    // The root itself may be reached through a link.
    const struct stat st = examine(AT_FDCWD, root.c_str(), root, link_target, true);
    if (!S_ISDIR(st.st_mode))
        throw IoError("\"" + root + "\" is not a directory");
    const std::size_t top = listing.add(parent, name, st, {});
    listing.set_absolute(top, root);
    if (options.threads > 1)
        scan_directory_in_parallel(root, st, options, listing, static_cast<std::uint32_t>(top));
    else
        scan_directory(".", root, st, options, listing, static_cast<std::uint32_t>(top), 0);
    return top;
}

TreeListing list_tree(const std::string& root, const TreeScanOptions& options)
{
    TreeListing listing;
    list_tree_into(listing, TreeListing::kNoParent, ".", root, options);
    return listing;
}

std::vector<TreeItem> scan_tree(const std::string& root, const TreeScanOptions& options)
{
    return list_tree(root, options).items();
}

} // namespace mactools
