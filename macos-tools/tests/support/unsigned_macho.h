#pragma once

// Unsigned Mach-O files made by the tests, laid out as a linker lays them out: the header and
// load commands (__TEXT with one section, __LINKEDIT last, a version command), room after the
// load commands up to the first section, the code, then __LINKEDIT's bytes at the end.

#include <QByteArray>
#include <QList>

#include <cstdint>

namespace test_macho {

constexpr std::uint32_t kCpuX86_64Type = 0x01000007, kCpuArm64Type = 0x0100000C;
constexpr std::uint32_t kFileExecute = 0x2, kFileDylib = 0x6;

struct UnsignedSlice {
    std::uint32_t cpu_type = kCpuArm64Type;
    std::uint32_t file_type = kFileExecute;
    std::uint32_t minimum_os = 0x000C0000; // 12.0
    std::uint32_t sdk = 0x000E0000; // 14.0
    bool old_style_version = false; // LC_VERSION_MIN_MACOSX in place of LC_BUILD_VERSION
    std::uint32_t first_section_offset = 0x1000; // where the load commands' room ends
    std::uint32_t text_pages = 4; // __TEXT's size in 4 KiB pages
    std::uint32_t linkedit_size = 0x320; // bytes of __LINKEDIT (a multiple of 16, as ld writes it)
    std::uint8_t fill = 0x5A; // the code's bytes start from this value
};

QByteArray unsigned_slice(const UnsignedSlice& layout);
// A universal file of the slices, each at a 2^14 boundary, as lipo lays them out.
QByteArray unsigned_universal(const QList<UnsignedSlice>& slices);

} // namespace test_macho
