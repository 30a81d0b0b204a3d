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
    // Bounds on what one archive may write, 0 for none: its entries, and the bytes of its
    // files. Reaching one ends the extraction with a LimitError naming it.
    std::uint64_t max_entries = 0;
    std::uint64_t max_bytes = 0;
    // Threads that create and fill the regular files while the archive is read: -1 for
    // one more than the usable processors (up to 4; none on a single processor), 0 to write
    // them on the calling thread. The result is the same either way, and so is the error
    // (the earliest entry's); after an error, entries past the failing one may have been
    // written.
    int file_writers = -1;
};

struct ExtractSummary {
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
};

// Unpacks a cpio stream into `destination` (an existing directory). All writes go
// through descriptors of folders opened without following links:
// * absolute names and ".." are refused;
// * an entry below a symbolic link that the archive itself made is refused; a link
//   that was there before is followed only while it leads to a folder inside the
//   destination;
// * existing files and links are replaced, never written through; a folder where
//   a non-folder goes is an error;
// * a hard link is made relative to the folder that holds the first name, after
//   checking that it is still the file the archive wrote;
// * device nodes, fifos and sockets are refused before anything of them is written;
// * folder modes, owners and times are applied last, on the folders that were
//   created (checked by inode), innermost first. The destination keeps its own.
// Throws FormatError / IoError naming the entry.
ExtractSummary extract_cpio(ByteSource& cpio_stream, const std::string& destination, const ExtractOptions& options);

// The same into the folder open as `folder_fd`, whose resolved path is `folder_path`
// (used for absolute link targets and in messages).
ExtractSummary extract_cpio_at(ByteSource& cpio_stream, int folder_fd, const std::string& folder_path,
                               const ExtractOptions& options);

} // namespace mactools
