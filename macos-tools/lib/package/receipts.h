#pragma once

#include "package_info.h"
#include "plist.h"

#include <cstdint>
#include <string>

namespace mactools {

// What an installation leaves behind for one package: <id>.plist and <id>.bom in
// the receipts folder.
struct Receipt {
    std::string identifier;
    std::string version;
    std::string install_prefix; // install location without the leading "/" ("" for "/")
    std::string package_file; // file name of the installed package
    std::string process_name = "installer";
    std::int64_t install_time = 0; // seconds since 1970
};

// Where the receipts of `volume` are kept: `chosen` when it is not empty (a folder of
// the caller's own choice: the tools take $CRATEMOOR_RECEIPTS_DIR), otherwise
// <volume>/var/db/receipts.
std::string receipts_dir(const std::string& volume, const std::string& chosen);

// The receipt held in the bytes of <id>.plist (`path` for messages); `identifier` stands in
// for a missing PackageIdentifier. Throws FormatError when it is not a dictionary.
Receipt parse_receipt(const std::string& bytes, const std::string& identifier, const std::string& path);

// <id>.plist of the receipt, as XML.
std::string receipt_xml(const Receipt& receipt);

// The dictionary `pkgutil --pkg-info-plist` prints for a receipt, keys sorted.
plist::Value receipt_info_plist(const Receipt& receipt, const std::string& volume = "/");

// The five lines of `pkgutil --pkg-info`.
std::string receipt_info_text(const Receipt& receipt, const std::string& volume = "/");

} // namespace mactools
