#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mactools::bom {

// The kind of a path as a BOM's metadata record states it.
enum class EntryType : std::uint8_t { File = 1, Directory = 2, Symlink = 3, Device = 4 };

// What kind of executable a file is, as the high nibble of its record's flags says.
enum class ExecutableKind : std::uint8_t { None = 0, Thin = 1, Universal = 2 };

// One architecture of a Mach-O executable: the whole of a thin file, or one slice of a
// universal one, with the cksum of the slice's bytes.
struct ArchitectureSlice {
    std::uint32_t cpu_type = 0; // 0x01000007 x86_64, 0x0100000C arm64, 7 i386
    std::uint32_t cpu_subtype = 0; // capability bits included (0x80000003)
    std::uint32_t size = 0;
    std::uint32_t checksum = 0;

    bool operator==(const ArchitectureSlice& other) const
    {
        return cpu_type == other.cpu_type && cpu_subtype == other.cpu_subtype && size == other.size
            && checksum == other.checksum;
    }
};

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
    ExecutableKind executable = ExecutableKind::None; // regular files only
    std::vector<ArchitectureSlice> slices; // one per architecture of an executable
    // Where a Bom being read puts the entry: its path id and its parent's ("." has parent 0).
    // Set by the reader, ignored by the writer and by ==.
    std::uint32_t id = 0, parent_id = 0;

    bool operator==(const Entry& other) const;
    bool operator!=(const Entry& other) const { return !(*this == other); }
};

} // namespace mactools::bom
