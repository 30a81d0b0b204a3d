#include "tree_copy_overlap.h"

#include "path_parts.h"
#include "posix_file.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mactools {

namespace {

bool same_node(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

struct stat stat_of(int fd, const std::string& path)
{
    struct stat st { };
    if (::fstat(fd, &st) != 0)
        throw_errno("cannot examine", path);
    return st;
}

UniqueFd open_folder(int at, const char* name)
{
    return UniqueFd(::openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// The folder that `destination` is or will be made in, and the names still to be made
// below it. The path is walked as the kernel walks it when the copy makes the folders:
// links are followed, ".." of an existing folder is its real parent, and ".." of a
// folder yet to be made cancels its name. Nothing when the path cannot lead to a folder
// (the copy then fails on its own before writing).
struct DestinationFolder {
    UniqueFd existing;
    std::vector<std::string> to_make;
};

std::optional<DestinationFolder> resolve_destination(const std::string& destination)
{
    DestinationFolder folder;
    folder.existing = open_folder(AT_FDCWD, destination.compare(0, 1, "/") == 0 ? "/" : ".");
    if (!folder.existing.valid())
        return std::nullopt;
    std::size_t start = 0;
    while (start <= destination.size()) {
        const std::size_t slash = std::min(destination.find('/', start), destination.size());
        const std::string name = destination.substr(start, slash - start);
        start = slash + 1;
        if (name.empty() || name == ".")
            continue;
        if (!folder.to_make.empty()) {
            if (name == "..")
                folder.to_make.pop_back();
            else
                folder.to_make.push_back(name);
            continue;
        }
        UniqueFd next = open_folder(folder.existing.get(), name.c_str());
        if (next.valid()) {
            folder.existing = std::move(next);
            continue;
        }
        struct stat st { };
        if (errno != ENOENT || ::fstatat(folder.existing.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            return std::nullopt; // not a folder, a dangling link or unreadable: the copy stops there
        folder.to_make.push_back(name);
    }
    return folder;
}

// Whether `folder` is `ancestor` or lies below it, going up by "..".
bool is_at_or_below(int folder, const struct stat& ancestor, const std::string& path)
{
    UniqueFd current = open_folder(folder, ".");
    if (!current.valid())
        throw_errno("cannot open", path);
    struct stat st = stat_of(current.get(), path);
    for (;;) {
        if (same_node(st, ancestor))
            return true;
        UniqueFd parent = open_folder(current.get(), "..");
        if (!parent.valid())
            throw_errno("cannot open the parent folders of", path);
        const struct stat parent_st = stat_of(parent.get(), path);
        if (same_node(parent_st, st))
            return false; // the root
        current = std::move(parent);
        st = parent_st;
    }
}

// The name under which `parent` holds the folder `child`.
std::optional<std::string> name_in(int parent, const struct stat& child)
{
    const int fd = ::openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        ::close(fd);
        return std::nullopt;
    }
    std::optional<std::string> found;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        struct stat st { };
        if (name != "." && name != ".." && ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
            && same_node(st, child)) {
            found = name;
            break;
        }
    }
    ::closedir(listing);
    return found;
}

// When the source folder lies below the destination folder, the copy writes into
// <destination>/<first name on the way down to the source>; refused when the source
// holds that name.
void refuse_source_below_destination(int source, const struct stat& destination_st, const std::string& source_path,
                                     const std::string& destination_path)
{
    UniqueFd child = open_folder(source, ".");
    if (!child.valid())
        throw_errno("cannot open", source_path);
    struct stat child_st = stat_of(child.get(), source_path);
    for (;;) {
        UniqueFd parent = open_folder(child.get(), "..");
        if (!parent.valid())
            throw_errno("cannot open the parent folders of", source_path);
        const struct stat parent_st = stat_of(parent.get(), source_path);
        if (same_node(parent_st, child_st))
            return; // reached the root: the source is not below the destination
        if (same_node(parent_st, destination_st)) {
            const std::optional<std::string> name = name_in(parent.get(), child_st);
            struct stat held { };
            if (!name || ::fstatat(source, name->c_str(), &held, AT_SYMLINK_NOFOLLOW) == 0)
                throw IoError("cannot copy \"" + source_path + "\" to \"" + destination_path
                              + "\": the source lies inside the destination, and the copy would write over it"
                              + (name ? " through \"" + destination_path + "/" + *name + "\"" : std::string()));
            return;
        }
        child = std::move(parent);
        child_st = parent_st;
    }
}

void refuse_copy_onto_itself(const struct stat& source_st, const std::string& source, const std::string& destination)
{
    std::string target = destination;
    struct stat st { };
    if (::stat(destination.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        target = destination + "/" + last_component(source);
    }
    if (::lstat(target.c_str(), &st) == 0 && same_node(st, source_st))
        throw IoError("cannot copy \"" + source + "\" to \"" + target + "\": they are the same file");
}

} // namespace

void refuse_overlapping_copy(const std::string& source, const std::string& destination)
{
    struct stat source_st { };
    if (::stat(source.c_str(), &source_st) != 0)
        return;
    if (!S_ISDIR(source_st.st_mode)) {
        refuse_copy_onto_itself(source_st, source, destination);
        return;
    }
    const std::optional<DestinationFolder> folder = resolve_destination(destination);
    if (!folder)
        return;
    if (is_at_or_below(folder->existing.get(), source_st, destination))
        throw IoError("cannot copy \"" + source + "\" to \"" + destination + "\": the destination "
                      + (folder->to_make.empty() && same_node(stat_of(folder->existing.get(), destination), source_st)
                             ? "is the source itself"
                             : "lies inside the source"));
    if (!folder->to_make.empty())
        return; // a folder yet to be made holds nothing, the source least of all
    const UniqueFd source_folder = open_folder(AT_FDCWD, source.c_str());
    if (!source_folder.valid())
        return;
    refuse_source_below_destination(source_folder.get(), stat_of(folder->existing.get(), destination), source,
                                    destination);
}

} // namespace mactools
