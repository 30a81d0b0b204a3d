#pragma once

#include "byte_stream.h"

#include <cstdint>
#include <functional>
#include <string>

namespace mactools {

struct ExtractOptions {
    // Give entries the owners the archive names (only root can).
    bool set_owners = false;
    // An existing directory takes the archive's permissions (PackageInfo's
    // overwrite-permissions); otherwise it keeps its own.
    bool overwrite_directory_permissions = true;
    // Called with each entry's name and file type (S_IFMT bits) before anything of
    // it is written; an exception thrown here ends the extraction.
    std::function<void(const std::string& name, std::uint32_t type)> on_entry;
};

struct ExtractSummary {
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
};

// Unpacks a cpio stream into `destination` (an existing directory). Every entry must
// land inside it: absolute names and ".." are refused, and so is any entry whose
// parent folder resolves, through a symbolic link already on disk or made by an
// earlier entry, to a place outside the destination. Existing files and links are
// replaced, never written through. Directory modes and times are applied last.
// Throws FormatError / IoError naming the entry.
ExtractSummary extract_cpio(ByteSource& cpio_stream, const std::string& destination, const ExtractOptions& options);

} // namespace mactools
