#pragma once

#include "byte_stream.h"
#include "entry.h"
#include "entry_table.h"
#include "posix_file.h"
#include "tree_scan.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mactools {

struct PayloadOptions {
    // true: every entry owned by root:wheel (0/0), as pkgbuild's "recommended"
    // ownership; false: the owners found on disk.
    bool root_ownership = true;
    // With root_ownership false: the items this user owns are archived as root:wheel
    // (pkgbuild's --ownership preserve-other), the others with their own owners.
    std::optional<uid_t> recommended_for_uid;
    // Modification times later than this are lowered to it (SOURCE_DATE_EPOCH), so
    // that a rebuild of the same tree gives the same bytes.
    std::optional<std::int64_t> clamp_mtime;
    int compression_level = 6;
    // The compression of the cpio archive: the name of a row of payload_codecs.h ("gzip"
    // for --compression legacy, "pbzx" for latest, xz's preset of the same number).
    std::string codec = "gzip";
    unsigned threads = 0; // 0: one per processor
};

struct PayloadSummary {
    bom::EntryTable bom_entries; // one per archived item, in the listing's order; only for a TreeListing
    std::uint64_t entry_count = 0;
    std::uint64_t regular_file_bytes = 0;
    std::uint64_t compressed_size = 0;
    std::string compressed_sha1; // hex SHA-1 of what went to the sink
};

// Streams the items as a gzip'd (or pbzx) odc cpio archive into `output`: names as in
// `items` ("." and "./…"), symbolic links kept as links, hard links sharing one
// inode number, modes kept, file data read piece by piece (never whole). Collects
// the BOM records on the way, with the cksum of each file's data.
// The listing is used up: once the payload is written, the BOM records are put together
// from it as it is let go, and it is left empty.
PayloadSummary write_payload(TreeListing& items, const PayloadOptions& options, ByteSink& output);

// The same for a plain list of items (in the order of a scan), whose BOM records are not
// collected.
PayloadSummary write_payload(const std::vector<TreeItem>& items, const PayloadOptions& options, ByteSink& output);

// A nameless file (anonymous_file.h) in the directory of `output_path`, for an archive
// written before the package that holds it: it vanishes with the process whatever
// happens, and sits on the output's file system.
UniqueFd anonymous_file_beside(const std::string& output_path);

} // namespace mactools
