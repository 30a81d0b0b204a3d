#include "install_private_folder.h"

#include "dir_fd_walk.h"
#include "format_error.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace mactools::private_folder {

// Opens (making it if missing) the private folder inside `parent_fd`: it must be a
// real folder that this user owns, and is kept at mode 0700.
UniqueFd open_private_folder(int parent_fd, const std::string& parent_path)
{
    const std::string path = parent_path + (parent_path == "/" ? "" : "/") + kInstallerPrivateFolder;
    if (::mkdirat(parent_fd, kInstallerPrivateFolder, 0700) != 0 && errno != EEXIST)
        throw_errno("cannot create the installer's private folder", path);
    struct stat st { };
    if (!stat_at(parent_fd, kInstallerPrivateFolder, st, path))
        throw_errno("cannot examine", path);
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
        throw FormatError("the installer's private folder \"" + path
                          + "\" is not a folder (is it a symbolic link?); remove it and try again");
    UniqueFd fd = open_folder_at(parent_fd, kInstallerPrivateFolder, path);
    if (::fstat(fd.get(), &st) != 0)
        throw_errno("cannot examine", path);
    if (st.st_uid != ::geteuid())
        throw FormatError("the installer's private folder \"" + path
                          + "\" belongs to another user; remove it and try again");
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0)
        throw_errno("cannot protect", path);
    return fd;
}

std::string path_below(const std::string& root, const std::vector<std::string>& components)
{
    std::string out = root;
    for (const std::string& part : components)
        out += (out == "/" ? "" : "/") + part;
    return out;
}

// Removes the folder at `components` below the target if it is there; every folder
// on the way must be a real folder, never a link, and the removal goes through
// descriptors (remove_tree_at).
void remove_folder_below(int target_fd, const std::string& target_path, const std::vector<std::string>& components)
{
    if (components.empty())
        return;
    const std::vector<std::string> parent(components.begin(), components.end() - 1);
    UniqueFd parent_fd;
    try {
        parent_fd = open_folder_path_at(target_fd, parent, target_path);
    } catch (const IoError&) {
        return; // nothing of it is left
    }
    remove_tree_at(parent_fd.get(), components.back(), path_below(target_path, components));
}

bool ends_with(const std::string& text, const std::string& suffix)
{
    return text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void unlink_if_there(int dir_fd, const std::string& name)
{
    ::unlinkat(dir_fd, name.c_str(), 0);
}

PlacementTarget placement_target(const UniqueFd& target_fd, const std::string& target_path,
                                 const InstallJournal& journal)
{
    PlacementTarget target;
    target.target_fd = target_fd.get();
    target.target_path = target_path;
    target.destination = journal.destination;
    return target;
}

} // namespace mactools::private_folder
