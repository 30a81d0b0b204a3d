#pragma once

#include "plist.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mactools {

// What an installation leaves behind for one package: <id>.plist and <id>.bom in
// the receipts folder.
struct Receipt {
    std::string identifier;
    std::string version;
    std::string install_prefix;     // install location without the leading "/" ("" for "/")
    std::string package_file;       // file name of the installed package
    std::string process_name = "installer";
    std::int64_t install_time = 0;  // seconds since 1970
};

// $CRATEMOOR_RECEIPTS_DIR when set, otherwise <volume>/var/db/receipts.
std::string receipts_dir(const std::string& volume = "/");

// Refuses identifiers that cannot name a receipt file ("", ".", "..", or holding "/"
// or NUL), so that an identifier never reaches outside the receipts folder.
void check_identifier(const std::string& identifier);

std::string receipt_plist_path(const std::string& dir, const std::string& identifier);
std::string receipt_bom_path(const std::string& dir, const std::string& identifier);

// The receipt of `identifier`, or nothing when there is none. A receipt that
// exists but cannot be read throws.
std::optional<Receipt> load_receipt(const std::string& dir, const std::string& identifier);

// Writes <id>.bom and <id>.plist (XML), each through a temporary file.
void write_receipt(const std::string& dir, const Receipt& receipt, const std::vector<std::uint8_t>& bom);

// Identifiers of every receipt in the folder, sorted; empty when it does not exist.
std::vector<std::string> list_receipts(const std::string& dir);

// Removes both files of a receipt; false when there was none.
bool forget_receipt(const std::string& dir, const std::string& identifier);

// The dictionary `pkgutil --pkg-info-plist` prints for a receipt, keys sorted.
plist::Value receipt_info_plist(const Receipt& receipt, const std::string& volume = "/");

// The five lines of `pkgutil --pkg-info`.
std::string receipt_info_text(const Receipt& receipt, const std::string& volume = "/");

} // namespace mactools
