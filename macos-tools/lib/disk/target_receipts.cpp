#include "target_receipts.h"

#include "dir_fd_walk.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mactools {

TargetReceipts::TargetReceipts(int target_fd, std::string target_path, std::string chosen_dir)
    : target_fd_(target_fd), target_path_(std::move(target_path)), chosen_dir_(std::move(chosen_dir)),
      path_(receipts_dir(target_path_, chosen_dir_))
{
}

ReceiptsFolder TargetReceipts::open(bool create)
{
    if (!held_.valid())
        held_ = chosen_dir_.empty() ? open_below_target(create) : open_chosen(create);
    ReceiptsFolder folder;
    folder.path = path_;
    if (held_.valid())
        folder.fd = duplicate_fd(held_.get(), path_);
    return folder;
}

UniqueFd TargetReceipts::open_below_target(bool create) const
{
    UniqueFd current = duplicate_fd(target_fd_, target_path_);
    std::string path = target_path_;
    for (const char* name : {"var", "db", "receipts"}) {
        path += (path == "/" ? "" : "/") + std::string(name);
        UniqueFd child;
        for (int attempt = 0; attempt < 2; ++attempt) {
            child = try_open_folder_at(current.get(), name);
            if (child.valid())
                break;
            if (errno != ENOENT) {
                struct stat st { };
                if (::fstatat(current.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                    if (S_ISLNK(st.st_mode))
                        throw IoError("\"" + path
                                      + "\" is a symbolic link; receipts are never written or read through one");
                    if (!S_ISDIR(st.st_mode))
                        throw IoError("cannot create the receipts folder \"" + path
                                      + "\": something that is not a folder is in the way");
                }
                throw_errno("cannot open the receipts folder", path);
            }
            if (!create)
                return UniqueFd();
            if (::mkdirat(current.get(), name, 0755) != 0 && errno != EEXIST)
                throw_errno("cannot create the receipts folder", path);
        }
        if (!child.valid())
            throw IoError("the receipts folder \"" + path + "\" keeps disappearing");
        current = std::move(child);
    }
    return current;
}

UniqueFd TargetReceipts::open_chosen(bool create) const
{
    // The caller's own folder: its path is theirs to resolve, once.
    ReceiptsFolder folder = open_receipts_folder_at(chosen_dir_, create);
    return std::move(folder.fd);
}

} // namespace mactools
