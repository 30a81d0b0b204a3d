#pragma once

// The slices of a thin or universal Mach-O file and, for each, what its load commands
// say about its code signature and the SDK it was built with. Every count, offset and
// size is checked against the bytes that are there; a file that breaks its own layout
// throws FormatError naming the part ("universal header", "load commands", ...).

#include "byte_view.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mactools::macho {

// What the first bytes of a file say it is. A Java class file shares the universal magic,
// and its "count" is the class format's version (45 or more); real universal files hold
// two to five architectures. So a count above kMaxArchitectures leaves the question open
// (fat_or_class), and identify() answers it from the whole file.
enum class FileKind { other, thin, universal, fat_or_class };
FileKind sniff(const std::uint8_t* data, std::size_t size);
constexpr std::uint32_t kMaxArchitectures = 32;
// A universal file naming more architectures than this is refused: a loader reads the table
// from the file's first page, and a 16 KiB page holds 818 entries.
constexpr std::uint32_t kMostArchitectures = 1024;

// What the whole file is: fat_or_class becomes universal when any entry of its architecture
// table points at a Mach-O header inside the file (a loader would take that slice, so it is
// checked, whatever the count), and other when none does (a Java class file).
FileKind identify(const ByteView& file);
// More load commands than this in one slice is a damaged header (real binaries have
// tens, rarely a few hundred).
constexpr std::uint32_t kMaxLoadCommands = 4096;

// A version as Mach-O packs it (xxxx.yy.zz in the nibbles of a 32-bit number).
struct PackedVersion {
    std::uint32_t packed = 0;
    std::uint32_t major() const { return packed >> 16; }
    std::uint32_t minor() const { return (packed >> 8) & 0xFF; }
    std::string text() const; // "10.9", "14.2.1"
};

struct ByteRange {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

struct Slice {
    std::string architecture; // "x86_64", "arm64", "arm64e", "i386", or "cpu <type>/<subtype>"
    ByteRange range; // where the slice lies in the file
    bool is_64_bit = false;
    std::uint32_t file_type = 0; // MH_EXECUTE, MH_DYLIB, ...
    std::optional<ByteRange> code_signature; // LC_CODE_SIGNATURE, relative to the slice
    std::optional<PackedVersion> sdk; // LC_BUILD_VERSION's or LC_VERSION_MIN_MACOSX's sdk
    std::optional<std::uint32_t> platform; // LC_BUILD_VERSION's platform (1 for macOS)
};

struct MachOFile {
    bool universal = false;
    std::vector<Slice> slices;
};

// The slices of the Mach-O file `file`; throws FormatError when it is not one or when
// a header, a load command or the signature's range does not fit the bytes.
MachOFile read_macho(const ByteView& file);

// The usual name of a CPU type and subtype, as the notary service and lipo print it.
std::string architecture_name(std::uint32_t cpu_type, std::uint32_t cpu_subtype);

} // namespace mactools::macho
