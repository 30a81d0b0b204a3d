#include "signable_slice.h"

#include "format_error.h"
#include "macho_file.h"
#include "macho_layout.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace mactools::codesigning {

namespace {

constexpr std::uint32_t kSegment = 0x1, kSegment64 = 0x19;
constexpr std::uint32_t kCodeSignatureCommandSize = 16;

[[noreturn]] void refuse(const std::string& message)
{
    throw FormatError(message);
}

// Little-endian access to a slice's header and load commands (every Mac slice since the
// PowerPC is little endian; big-endian slices are refused).
std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
std::uint64_t le64(const std::uint8_t* p)
{
    return le32(p) | (std::uint64_t(le32(p + 4)) << 32);
}
void put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put64(std::uint8_t* p, std::uint64_t v)
{
    put32(p, static_cast<std::uint32_t>(v));
    put32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

struct Command {
    std::size_t offset; // from the slice's start
    std::uint32_t cmd;
    std::uint32_t size;
};

struct Layout {
    bool is_64_bit = false;
    std::size_t header_size = 0;
    std::uint32_t count = 0;
    std::uint32_t command_bytes = 0;
    std::vector<Command> commands;
    std::optional<Command> linkedit, text, signature;
    std::uint64_t first_section_offset = 0; // where the load commands' room ends
};

std::string segment_name(const std::uint8_t* command)
{
    return std::string(reinterpret_cast<const char*>(command + 8),
                       strnlen(reinterpret_cast<const char*>(command + 8), 16));
}

Layout read_layout(const std::uint8_t* slice, std::size_t size)
{
    Layout layout;
    if (size < macho::header::kSize32)
        refuse("the slice is too short for a Mach-O header");
    const std::uint32_t magic = le32(slice);
    if (magic != 0xFEEDFACF && magic != 0xFEEDFACE)
        refuse("the slice is not a little-endian Mach-O binary");
    layout.is_64_bit = magic == 0xFEEDFACF;
    layout.header_size = layout.is_64_bit ? macho::header::kSize64 : macho::header::kSize32;
    layout.count = le32(slice + 16);
    layout.command_bytes = le32(slice + 20);
    if (layout.count > macho::kMaxLoadCommands || layout.header_size + layout.command_bytes > size)
        refuse("the slice's load commands do not fit it");
    layout.first_section_offset = size;
    std::size_t at = layout.header_size;
    const std::size_t end = layout.header_size + layout.command_bytes;
    for (std::uint32_t i = 0; i < layout.count; ++i) {
        if (at + 8 > end)
            refuse("load command " + std::to_string(i) + " lies past the load commands");
        Command command{at, le32(slice + at), le32(slice + at + 4)};
        if (command.size < 8 || at + command.size > end)
            refuse("load command " + std::to_string(i) + " does not fit the load commands");
        const std::uint8_t* p = slice + at;
        if (command.cmd == kSegment64 || command.cmd == kSegment) {
            const std::string name = segment_name(p);
            const bool wide = command.cmd == kSegment64;
            const std::size_t section_count_at = wide ? 64 : 48;
            const std::size_t sections_at = wide ? 72 : 56;
            const std::size_t section_size = wide ? 80 : 68;
            const std::size_t offset_in_section = wide ? 48 : 40;
            if (command.size < sections_at)
                refuse("a segment command is too short");
            const std::uint32_t sections = le32(p + section_count_at);
            if (sections_at + std::uint64_t(sections) * section_size > command.size)
                refuse("a segment's sections do not fit its command");
            for (std::uint32_t s = 0; s < sections; ++s) {
                const std::uint32_t offset = le32(p + sections_at + s * section_size + offset_in_section);
                const std::uint32_t flags = le32(p + sections_at + s * section_size + offset_in_section + 16);
                const std::uint32_t type = flags & 0xFF;
                // Zero-fill sections (S_ZEROFILL, S_GB_ZEROFILL, S_THREAD_LOCAL_ZEROFILL) have no bytes.
                if (offset != 0 && type != 0x1 && type != 0xC && type != 0x12)
                    layout.first_section_offset = std::min<std::uint64_t>(layout.first_section_offset, offset);
            }
            if (name == "__LINKEDIT")
                layout.linkedit = command;
            else if (name == "__TEXT")
                layout.text = command;
        } else if (command.cmd == macho::load_command::kCodeSignature) {
            if (layout.signature)
                refuse("the slice has two LC_CODE_SIGNATURE commands");
            layout.signature = command;
        }
        layout.commands.push_back(command);
        at += command.size;
    }
    if (!layout.linkedit)
        refuse("the slice has no __LINKEDIT segment to hold a signature");
    return layout;
}

std::uint64_t segment_file_offset(const std::uint8_t* command, bool wide)
{
    return wide ? le64(command + 40) : le32(command + 32);
}
std::uint64_t segment_file_size(const std::uint8_t* command, bool wide)
{
    return wide ? le64(command + 48) : le32(command + 36);
}

// Sets __LINKEDIT's file size and a virtual size covering it in whole pages; a larger virtual
// size already there is kept (the linker may have rounded it to bigger pages).
void set_linkedit(std::uint8_t* command, bool wide, std::uint64_t file_size, std::uint64_t page)
{
    std::uint64_t vm_size = (file_size + page - 1) / page * page;
    if (wide) {
        vm_size = std::max(vm_size, le64(command + 32));
        put64(command + 32, vm_size);
        put64(command + 48, file_size);
    } else {
        vm_size = std::max<std::uint64_t>(vm_size, le32(command + 28));
        put32(command + 28, static_cast<std::uint32_t>(vm_size));
        put32(command + 36, static_cast<std::uint32_t>(file_size));
    }
}

std::uint64_t vm_page(std::uint32_t cpu_type)
{
    return cpu_type == 0x0100000C || cpu_type == 12 ? 0x4000 : 0x1000;
}

} // namespace

SliceFacts read_slice_facts(const std::uint8_t* slice, std::size_t size)
{
    const Layout layout = read_layout(slice, size);
    SliceFacts facts;
    facts.is_64_bit = layout.is_64_bit;
    facts.cpu_type = le32(slice + 4);
    facts.file_type = le32(slice + 12);
    facts.has_signature_command = layout.signature.has_value();
    const std::uint8_t* linkedit = slice + layout.linkedit->offset;
    const std::uint64_t linkedit_end
        = segment_file_offset(linkedit, layout.is_64_bit) + segment_file_size(linkedit, layout.is_64_bit);
    if (layout.signature) {
        facts.code_limit = le32(slice + layout.signature->offset + 8);
        if (facts.code_limit > size)
            refuse("LC_CODE_SIGNATURE points past the end of the slice");
    } else {
        if (linkedit_end > size)
            refuse("__LINKEDIT reaches past the end of the slice");
        facts.code_limit = (linkedit_end + 15) / 16 * 16;
    }
    if (layout.text) {
        facts.text_offset = segment_file_offset(slice + layout.text->offset, layout.is_64_bit);
        facts.text_size = segment_file_size(slice + layout.text->offset, layout.is_64_bit);
    }
    for (const Command& command : layout.commands) {
        if (command.cmd == macho::load_command::kBuildVersion && command.size >= 24) {
            facts.minimum_os = le32(slice + command.offset + 12);
            facts.sdk = le32(slice + command.offset + 16);
        } else if (command.cmd == macho::load_command::kVersionMinMacOS && command.size >= 16 && !facts.minimum_os) {
            facts.minimum_os = le32(slice + command.offset + 8);
            facts.sdk = le32(slice + command.offset + 12);
        }
    }
    return facts;
}

std::size_t head_size(const std::uint8_t* slice, std::size_t size)
{
    const Layout layout = read_layout(slice, size);
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(size, layout.header_size + layout.command_bytes + kCodeSignatureCommandSize));
}

std::vector<std::uint8_t> head_for_signature(const std::uint8_t* slice, std::size_t size, const SliceFacts& facts,
                                             std::uint32_t signature_size)
{
    const Layout layout = read_layout(slice, size);
    std::vector<std::uint8_t> code(slice, slice + head_size(slice, size));
    std::size_t signature_at = 0;
    if (layout.signature) {
        signature_at = layout.signature->offset;
    } else {
        const std::uint64_t commands_end = layout.header_size + layout.command_bytes;
        const std::uint64_t room
            = layout.first_section_offset > commands_end ? layout.first_section_offset - commands_end : 0;
        if (room < kCodeSignatureCommandSize || code.size() < commands_end + kCodeSignatureCommandSize)
            refuse("the load commands have no room for LC_CODE_SIGNATURE (" + std::to_string(room)
                   + " bytes free before the first section, 16 needed); relink with -headerpad");
        for (std::uint64_t i = commands_end; i < commands_end + kCodeSignatureCommandSize; ++i)
            if (code[i] != 0)
                refuse("the bytes after the load commands are not free for LC_CODE_SIGNATURE");
        signature_at = commands_end;
        put32(code.data() + signature_at, macho::load_command::kCodeSignature);
        put32(code.data() + signature_at + 4, kCodeSignatureCommandSize);
        put32(code.data() + 16, layout.count + 1);
        put32(code.data() + 20, layout.command_bytes + kCodeSignatureCommandSize);
    }
    put32(code.data() + signature_at + 8, static_cast<std::uint32_t>(facts.code_limit));
    put32(code.data() + signature_at + 12, signature_size);
    std::uint8_t* linkedit = code.data() + layout.linkedit->offset;
    const std::uint64_t linkedit_offset = segment_file_offset(linkedit, layout.is_64_bit);
    if (linkedit_offset > facts.code_limit)
        refuse("__LINKEDIT starts after the code it should end");
    set_linkedit(linkedit, layout.is_64_bit, facts.code_limit + signature_size - linkedit_offset,
                 vm_page(facts.cpu_type));
    return code;
}

std::vector<std::uint8_t> code_without_signature(const std::uint8_t* slice, std::size_t size)
{
    const Layout layout = read_layout(slice, size);
    if (!layout.signature)
        refuse("the slice has no signature to remove");
    const std::uint32_t code_limit = le32(slice + layout.signature->offset + 8);
    if (code_limit > size)
        refuse("LC_CODE_SIGNATURE points past the end of the slice");
    std::vector<std::uint8_t> code(slice, slice + code_limit);
    const std::size_t at = layout.signature->offset;
    const std::size_t end = layout.header_size + layout.command_bytes;
    std::memmove(code.data() + at, code.data() + at + kCodeSignatureCommandSize, end - at - kCodeSignatureCommandSize);
    std::memset(code.data() + end - kCodeSignatureCommandSize, 0, kCodeSignatureCommandSize);
    put32(code.data() + 16, layout.count - 1);
    put32(code.data() + 20, layout.command_bytes - kCodeSignatureCommandSize);
    const std::size_t linkedit_at
        = layout.linkedit->offset > at ? layout.linkedit->offset - kCodeSignatureCommandSize : layout.linkedit->offset;
    std::uint8_t* linkedit = code.data() + linkedit_at;
    set_linkedit(linkedit, layout.is_64_bit, code_limit - segment_file_offset(linkedit, layout.is_64_bit),
                 vm_page(le32(slice + 4)));
    return code;
}

} // namespace mactools::codesigning
