#include "target_receipts.h"

#include "dir_fd_walk.h"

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
    std::string path = target_path_;
    return open_receipts_below(duplicate_fd(target_fd_, target_path_), path, create);
}

UniqueFd TargetReceipts::open_chosen(bool create) const
{
    // The caller's own folder: its path is theirs to resolve, once.
    ReceiptsFolder folder = open_receipts_folder_at(chosen_dir_, create);
    return std::move(folder.fd);
}

} // namespace mactools
