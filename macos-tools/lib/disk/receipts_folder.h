#pragma once

#include "posix_file.h"
#include "receipts.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mactools {

// An open receipts folder: names inside it are looked up from the descriptor, so
// that nothing swapped in along the folder's path afterwards can redirect them.
struct ReceiptsFolder {
    UniqueFd fd; // invalid when the folder does not exist (and was not created)
    std::string path; // for messages
};

// The receipts folder of the volume an installer writes to. `chosen`, when not empty,
// is the caller's own choice and is resolved and created like `mkdir -p`.
// Otherwise <volume>/var/db/receipts is walked from a descriptor of the volume one
// folder at a time, creating what is missing when `create` is set; a symbolic link
// or anything but a folder on the way is refused (IoError), since a package may have
// planted it to send the receipt elsewhere.
ReceiptsFolder open_receipts_folder(const std::string& volume, const std::string& chosen, bool create);

// `dir` as given (resolved normally), created like `mkdir -p` when `create` is set.
ReceiptsFolder open_receipts_folder_at(const std::string& dir, bool create);

// The walk both openings of <volume>/var/db/receipts share: from `volume` (a folder descriptor,
// its path `path`, which grows by each folder opened), var, db and receipts are opened one
// at a time, never through a link, and made when missing and `create` is set. Invalid when one
// is missing and `create` is not set (`path` then ends at it); a link or a non-folder on the way
// is an IoError.
UniqueFd open_receipts_below(UniqueFd volume, std::string& path, bool create);

std::string receipt_plist_path(const std::string& dir, const std::string& identifier);
std::string receipt_bom_path(const std::string& dir, const std::string& identifier);

// The receipt of `identifier`, or nothing when there is none. A receipt that
// exists but cannot be read throws; so does one whose <id>.plist is a symbolic link
// or not a regular file, which is never read through.
std::optional<Receipt> load_receipt(const ReceiptsFolder& folder, const std::string& identifier);
std::optional<Receipt> load_receipt(const std::string& dir, const std::string& identifier);

// <id>.bom of the receipt, opened as <id>.plist is (never through a link, only a regular
// file), and its size; nothing when there is none.
std::optional<std::pair<UniqueFd, std::uint64_t>> open_receipt_bom(const ReceiptsFolder& folder,
                                                                   const std::string& identifier);

// A receipt staged before an install touches anything: <id>.bom and <id>.plist are
// written to temporary files inside the receipts folder (created with O_EXCL and
// O_NOFOLLOW, so a planted link is never written through), and commit() renames them
// into place. Uncommitted temporaries are removed on destruction. The Bom is stored
// as given: the caller checks it first.
class PendingReceipt {
public:
    // Writes the Bom to the open file it is given (its path for messages).
    using BomWriter = std::function<void(int fd, const std::string& path)>;

    PendingReceipt(ReceiptsFolder folder, const Receipt& receipt, const std::vector<std::uint8_t>& bom);
    // The same with the Bom written by `write_bom`, never held in memory here.
    PendingReceipt(ReceiptsFolder folder, const Receipt& receipt, const BomWriter& write_bom);
    ~PendingReceipt();
    PendingReceipt(const PendingReceipt&) = delete;
    PendingReceipt& operator=(const PendingReceipt&) = delete;

    const std::string& folder_path() const { return folder_.path; }
    void commit();

private:
    void stage(const char* suffix, const std::function<void(int fd, const std::string& path)>& write);
    void remove_staged();

    ReceiptsFolder folder_;
    std::string identifier_;
    std::vector<std::string> staged_; // temporary names: bom, then plist
    bool committed_ = false;
};

// Writes <id>.bom and <id>.plist (XML) into `dir` (created if missing) through
// temporary files.
void write_receipt(const std::string& dir, const Receipt& receipt, const std::vector<std::uint8_t>& bom);

// Identifiers of every receipt in the folder, sorted; empty when it does not exist.
// Only regular <id>.plist files with a valid identifier count.
std::vector<std::string> list_receipts(const std::string& dir);

// Removes both files of a receipt; false when there was none.
bool forget_receipt(const std::string& dir, const std::string& identifier);

} // namespace mactools
