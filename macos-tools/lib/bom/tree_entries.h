#pragma once

#include "entry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mactools::bom {

// Who the entries of a Bom made from a folder belong to: the owners found on disk, or
// the numbers given for all of them (mkbom -u, -g).
struct EntryOwners {
    std::optional<std::uint32_t> uid;
    std::optional<std::uint32_t> gid;
};

// The Bom entries of the folder `root` and everything below it, as a payload of that
// folder would list them: "." first, then depth first by name; every name included,
// links never followed; each file's size, cksum and (for Mach-O files) architectures
// from its bytes, read once through a descriptor checked to be the file scanned. Throws
// IoError for what cannot be read, sockets and FIFOs included.
std::vector<Entry> tree_entries(const std::string& root, const EntryOwners& owners = {});

// The entries a file listing describes, one lsbom line each, in its default format
// (format_listing_line without options): "PATH MODE UID/GID" for a folder, "... SIZE CKSUM"
// for a file, "... SIZE CKSUM TARGET" for a link, "... DEVICE" for a device, separated by
// tabs; the kind of each is that of its line (as lsbom's line follows the record's type). Times are 0 (the listing has
// none). Blank lines are skipped. Throws FormatError naming the line that is no such line.
std::vector<Entry> listing_entries(const std::string& listing, const EntryOwners& owners = {});

} // namespace mactools::bom
