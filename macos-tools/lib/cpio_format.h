#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mactools::cpio {

// One entry of a cpio archive as the reader reports it and the writer takes it.
struct Entry {
    std::string name;          // as stored: ".", "./a/b", ...
    std::uint32_t mode = 0;    // full st_mode, type bits included
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::uint32_t nlink = 1;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::uint64_t rdev = 0;
    std::uint64_t mtime = 0;
    std::uint64_t size = 0;    // bytes of data; a symlink's data is its target
    std::string link_target;   // symlinks only (the reader fills it in)
};

// A field of a fixed-width ASCII header: where it starts and how many characters it takes.
struct Field {
    std::size_t offset;
    std::size_t width;
};

// The portable ASCII ("odc") header: 76 characters of zero-padded octal numbers.
namespace odc {
constexpr const char* kMagic = "070707";
constexpr std::size_t kHeaderSize = 76;
constexpr Field kMagicField {0, 6};
constexpr Field kDev {6, 6};
constexpr Field kIno {12, 6};
constexpr Field kMode {18, 6};
constexpr Field kUid {24, 6};
constexpr Field kGid {30, 6};
constexpr Field kNlink {36, 6};
constexpr Field kRdev {42, 6};
constexpr Field kMtime {48, 11};
constexpr Field kNameSize {59, 6};
constexpr Field kFileSize {65, 11};
} // namespace odc

// The SVR4 ("newc") header: 110 characters of hexadecimal numbers; name and data
// are padded to multiples of four bytes.
namespace newc {
constexpr const char* kMagic = "070701";
constexpr const char* kMagicCrc = "070702";
constexpr std::size_t kHeaderSize = 110;
constexpr Field kIno {6, 8};
constexpr Field kMode {14, 8};
constexpr Field kUid {22, 8};
constexpr Field kGid {30, 8};
constexpr Field kNlink {38, 8};
constexpr Field kMtime {46, 8};
constexpr Field kFileSize {54, 8};
constexpr Field kDevMajor {62, 8};
constexpr Field kDevMinor {70, 8};
constexpr Field kRdevMajor {78, 8};
constexpr Field kRdevMinor {86, 8};
constexpr Field kNameSize {94, 8};
} // namespace newc

constexpr const char* kTrailerName = "TRAILER!!!";

// Longest entry name the reader accepts (bytes, without the trailing NUL).
constexpr std::size_t kMaxNameLength = 4096;
// Longest symbolic link target the reader accepts.
constexpr std::size_t kMaxLinkTargetLength = 4096;

} // namespace mactools::cpio
