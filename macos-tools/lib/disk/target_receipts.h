#pragma once

#include "posix_file.h"
#include "receipts_folder.h"

#include <string>

namespace mactools {

// The receipts folder of one install, reached only from descriptors held since the install
// began, so that its owner (or the owner of a folder above it) cannot send a receipt, or
// the reading of one, elsewhere by re-pointing a path meanwhile.
// - <target>/var/db/receipts is walked from the target's descriptor one folder at a time,
//   never through a link (openat2 with RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH where the
//   kernel has it, O_NOFOLLOW where not); a link or a non-folder on the way is an IoError.
// - A folder of the caller's own choice ($CRATEMOOR_RECEIPTS_DIR, outside the target) is
//   resolved by its path once, the first time it is there (made like `mkdir -p` when an
//   install needs it), and that descriptor is used from then on.
// Once opened, the folder is held: every later use gets a descriptor of that same folder.
class TargetReceipts {
public:
    TargetReceipts(int target_fd, std::string target_path, std::string chosen_dir);
    TargetReceipts(const TargetReceipts&) = delete;
    TargetReceipts& operator=(const TargetReceipts&) = delete;

    // The folder, its descriptor a copy of the one held (invalid when the folder is not
    // there and `create` is not set); made when missing and `create` is set.
    ReceiptsFolder open(bool create);

private:
    UniqueFd open_below_target(bool create) const;
    UniqueFd open_chosen(bool create) const;

    int target_fd_;
    std::string target_path_;
    std::string chosen_dir_;
    std::string path_; // for messages
    UniqueFd held_;
};

} // namespace mactools
