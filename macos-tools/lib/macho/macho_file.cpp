#include "macho_file.h"

#include "macho_layout.h"

#include <algorithm>

namespace mactools::macho {

namespace {

std::uint32_t magic_at(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    return (std::uint32_t(data[0]) << 24) | (std::uint32_t(data[1]) << 16) | (std::uint32_t(data[2]) << 8) | data[3];
}

// A 32-bit field of a slice's header or load commands, in the slice's byte order.
std::uint32_t read_u32(const ByteView& view, Field field, std::size_t base, bool little_endian)
{
    if (!little_endian)
        return view.u32(field, base);
    const std::uint8_t* p = view.bytes(field, base);
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

[[noreturn]] void refuse(const std::string& message)
{
    throw FormatError(message);
}

Slice read_slice(const ByteView& file, ByteRange range)
{
    const ByteView view = file.slice(range.offset, range.size, "Mach-O header");
    const std::uint32_t magic = magic_at(view.data(), view.size());
    const bool little = magic == kCigam32 || magic == kCigam64;
    if (magic != kMagic32 && magic != kMagic64 && !little)
        refuse("the slice at offset " + std::to_string(range.offset) + " is not a Mach-O binary");
    Slice slice;
    slice.range = range;
    slice.is_64_bit = magic == kMagic64 || magic == kCigam64;
    const std::size_t header_size = slice.is_64_bit ? header::kSize64 : header::kSize32;
    view.require(0, header_size);
    slice.architecture = architecture_name(read_u32(view, header::kCpuType, 0, little),
                                           read_u32(view, header::kCpuSubtype, 0, little));
    slice.file_type = read_u32(view, header::kFileType, 0, little);
    const std::uint32_t count = read_u32(view, header::kCommandCount, 0, little);
    const std::uint32_t command_bytes = read_u32(view, header::kCommandBytes, 0, little);
    if (count > kMaxLoadCommands)
        refuse("the Mach-O header names " + std::to_string(count) + " load commands, more than "
               + std::to_string(kMaxLoadCommands));
    if (!view.contains(header_size, command_bytes))
        refuse("the load commands (" + std::to_string(command_bytes) + " bytes) reach past the end of the slice");
    const ByteView commands = view.slice(header_size, command_bytes, "load commands");

    std::size_t at = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t command = read_u32(commands, load_command::kCommand, at, little);
        const std::uint32_t size = read_u32(commands, load_command::kCommandSize, at, little);
        if (size < load_command::kSize || size % 4 != 0 || !commands.contains(at, size))
            refuse("load command " + std::to_string(i) + " has a size of " + std::to_string(size)
                   + " bytes that does not fit the load commands");
        const ByteView body = commands.slice(at, size, "load command");
        switch (command) {
        case load_command::kCodeSignature: {
            if (slice.code_signature)
                refuse("the slice has two LC_CODE_SIGNATURE commands");
            const ByteRange signature{read_u32(body, load_command::kDataOffset, 0, little),
                                      read_u32(body, load_command::kDataSize, 0, little)};
            if (!view.contains(signature.offset, signature.size))
                refuse("LC_CODE_SIGNATURE points past the end of the slice (offset " + std::to_string(signature.offset)
                       + ", " + std::to_string(signature.size) + " bytes)");
            slice.code_signature = signature;
            break;
        }
        case load_command::kBuildVersion:
            slice.platform = read_u32(body, load_command::kPlatform, 0, little);
            slice.sdk = PackedVersion{read_u32(body, load_command::kSdk, 0, little)};
            break;
        case load_command::kVersionMinMacOS:
            if (!slice.platform) {
                slice.platform = load_command::kPlatformMacOS;
                slice.sdk = PackedVersion{read_u32(body, load_command::kMinSdk, 0, little)};
            }
            break;
        default: break;
        }
        at += size;
    }
    return slice;
}

} // namespace

FileKind sniff(const std::uint8_t* data, std::size_t size)
{
    const std::uint32_t magic = magic_at(data, size);
    if (magic == kMagic32 || magic == kMagic64 || magic == kCigam32 || magic == kCigam64)
        return FileKind::thin;
    if ((magic == kFatMagic || magic == kFatMagic64) && size >= 8) {
        const std::uint32_t count = magic_at(data + 4, size - 4);
        if (count > kMaxArchitectures)
            return FileKind::fat_or_class;
        if (count > 0)
            return FileKind::universal;
    }
    return FileKind::other;
}

FileKind identify(const ByteView& file)
{
    const FileKind kind = sniff(file.data(), file.size());
    if (kind != FileKind::fat_or_class)
        return kind;
    const bool wide = file.u32(fat::kMagic) == kFatMagic64;
    const std::size_t entry_size = wide ? fat::kArch64Size : fat::kArchSize;
    const std::uint64_t listed = (file.size() - fat::kHeaderSize) / entry_size;
    const std::uint64_t count = std::min<std::uint64_t>(file.u32(fat::kCount), listed);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::size_t base = fat::kHeaderSize + i * entry_size;
        const std::uint64_t offset = wide ? file.u64(fat::kOffset64, base) : file.u32(fat::kOffset, base);
        if (offset < file.size() && sniff(file.data() + offset, file.size() - offset) == FileKind::thin)
            return FileKind::universal;
    }
    return FileKind::other;
}

std::string PackedVersion::text() const
{
    std::string text = std::to_string(major()) + "." + std::to_string(minor());
    if ((packed & 0xFF) != 0)
        text += "." + std::to_string(packed & 0xFF);
    return text;
}

std::string architecture_name(std::uint32_t cpu_type, std::uint32_t cpu_subtype)
{
    const std::uint32_t subtype = cpu_subtype & 0x00FFFFFF; // without the capability bits
    switch (cpu_type) {
    case 7: return "i386";
    case 0x01000007: return subtype == 8 ? "x86_64h" : "x86_64";
    case 12: return "arm";
    case 0x0100000C: return subtype == 2 ? "arm64e" : "arm64";
    case 0x0200000C: return "arm64_32";
    case 18: return "ppc";
    case 0x01000012: return "ppc64";
    default: return "cpu " + std::to_string(cpu_type) + "/" + std::to_string(subtype);
    }
}

MachOFile read_macho(const ByteView& file)
{
    MachOFile result;
    switch (identify(file)) {
    case FileKind::fat_or_class:
    case FileKind::other: refuse("not a Mach-O file");
    case FileKind::thin: result.slices.push_back(read_slice(file, {0, file.size()})); return result;
    case FileKind::universal: break;
    }
    result.universal = true;
    const bool wide = file.u32(fat::kMagic) == kFatMagic64;
    const std::uint32_t count = file.u32(fat::kCount);
    const std::size_t entry_size = wide ? fat::kArch64Size : fat::kArchSize;
    if (count > kMostArchitectures)
        refuse("the universal file names " + std::to_string(count) + " architectures, more than "
               + std::to_string(kMostArchitectures));
    if (!file.contains(fat::kHeaderSize, std::size_t(count) * entry_size))
        refuse("truncated architecture table: " + std::to_string(count) + " entries reach past the end of the file");
    const ByteView table = file.slice(fat::kHeaderSize, std::size_t(count) * entry_size, "architecture table");
    const auto range_at = [&](std::size_t base) {
        return wide ? ByteRange{table.u64(fat::kOffset64, base), table.u64(fat::kSize64, base)}
                    : ByteRange{table.u32(fat::kOffset, base), table.u32(fat::kSize, base)};
    };
    std::vector<ByteRange> ranges;
    for (std::uint32_t i = 0; i < count; ++i) {
        const ByteRange range = range_at(i * entry_size);
        if (!file.contains(range.offset, range.size))
            refuse("architecture " + std::to_string(i) + " of the universal file lies past its end (offset "
                   + std::to_string(range.offset) + ", " + std::to_string(range.size) + " bytes)");
        if (range.offset < fat::kHeaderSize + table.size())
            refuse("architecture " + std::to_string(i) + " of the universal file overlaps its header");
        ranges.push_back(range);
    }
    // In the order of the file, each slice must end before the next begins.
    std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.offset < b.offset; });
    for (std::size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i - 1].offset + std::max<std::uint64_t>(ranges[i - 1].size, 1) > ranges[i].offset)
            refuse("architectures of the universal file overlap");
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t base = i * entry_size;
        Slice slice = read_slice(file, range_at(base));
        const std::string named = architecture_name(table.u32(fat::kCpuType, base), table.u32(fat::kCpuSubtype, base));
        if (named != slice.architecture)
            refuse("the universal file lists " + named + " for a slice whose header says " + slice.architecture);
        result.slices.push_back(std::move(slice));
    }
    return result;
}

} // namespace mactools::macho
