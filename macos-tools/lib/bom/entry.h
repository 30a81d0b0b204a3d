#pragma once

#include <cstdint>
#include <string>

namespace mactools::bom {

// The kind of a path as a BOM's metadata record states it.
enum class EntryType : std::uint8_t { File = 1, Directory = 2, Symlink = 3, Device = 4 };

// One path of a bill of materials, with the metadata lsbom shows for it.
struct Entry {
    std::string path; // "." or "./a/b" — exactly as lsbom prints it
    EntryType type = EntryType::File;
    std::uint16_t mode = 0; // full st_mode, type bits included (040755, 0100644, 0120755)
    std::uint32_t uid = 0, gid = 0;
    std::uint32_t mtime = 0; // seconds since the epoch
    std::uint64_t size = 0; // file size; symlink: target length; directory: 0
    std::uint32_t checksum = 0; // POSIX cksum CRC of the data (file) or of the target (symlink)
    std::uint32_t device = 0; // device entries only
    std::string link_target; // symlinks only

    bool operator==(const Entry& other) const;
    bool operator!=(const Entry& other) const { return !(*this == other); }
};

} // namespace mactools::bom
