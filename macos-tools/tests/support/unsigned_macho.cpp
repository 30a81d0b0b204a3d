#include "unsigned_macho.h"

#include <QtEndian>

namespace test_macho {

namespace {

void le32(QByteArray& out, std::uint32_t value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}
void le64(QByteArray& out, std::uint64_t value)
{
    char bytes[8];
    qToLittleEndian(value, bytes);
    out.append(bytes, 8);
}
void be32(QByteArray& out, std::uint32_t value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}
void name16(QByteArray& out, const char* name)
{
    QByteArray field(name);
    field.resize(16, '\0');
    out.append(field);
}

} // namespace

QByteArray unsigned_slice(const UnsignedSlice& layout)
{
    const std::uint64_t text_size = std::uint64_t(layout.text_pages) * 0x1000;
    QByteArray commands;
    // __TEXT with one section, __text, from the first section offset to the end of the segment.
    le32(commands, 0x19);
    le32(commands, 72 + 80);
    name16(commands, "__TEXT");
    le64(commands, 0x100000000ull);
    le64(commands, text_size);
    le64(commands, 0);
    le64(commands, text_size);
    le32(commands, 5);
    le32(commands, 5);
    le32(commands, 1);
    le32(commands, 0);
    name16(commands, "__text");
    name16(commands, "__TEXT");
    le64(commands, 0x100000000ull + layout.first_section_offset);
    le64(commands, text_size - layout.first_section_offset);
    le32(commands, layout.first_section_offset);
    le32(commands, 4);
    le32(commands, 0);
    le32(commands, 0);
    le32(commands, 0x80000400);
    le32(commands, 0);
    le32(commands, 0);
    le32(commands, 0);
    // __LINKEDIT, last in the file.
    le32(commands, 0x19);
    le32(commands, 72);
    name16(commands, "__LINKEDIT");
    le64(commands, 0x100000000ull + text_size);
    le64(commands, (layout.linkedit_size + 0x3FFF) / 0x4000 * 0x4000);
    le64(commands, text_size);
    le64(commands, layout.linkedit_size);
    le32(commands, 1);
    le32(commands, 1);
    le32(commands, 0);
    le32(commands, 0);
    if (layout.old_style_version) {
        le32(commands, 0x24);
        le32(commands, 16);
        le32(commands, layout.minimum_os);
        le32(commands, layout.sdk);
    } else {
        le32(commands, 0x32);
        le32(commands, 24);
        le32(commands, 1);
        le32(commands, layout.minimum_os);
        le32(commands, layout.sdk);
        le32(commands, 0);
    }
    QByteArray slice;
    le32(slice, 0xFEEDFACF);
    le32(slice, layout.cpu_type);
    le32(slice, layout.cpu_type == kCpuArm64Type ? 0 : 3);
    le32(slice, layout.file_type);
    le32(slice, 3);
    le32(slice, static_cast<std::uint32_t>(commands.size()));
    le32(slice, 0x00200085);
    le32(slice, 0);
    slice.append(commands);
    slice.resize(layout.first_section_offset, '\0');
    for (std::uint64_t i = layout.first_section_offset; i < text_size + layout.linkedit_size; ++i)
        slice.append(static_cast<char>((layout.fill + i * 7 + (i >> 12)) & 0xFF));
    return slice;
}

QByteArray unsigned_universal(const QList<UnsignedSlice>& slices)
{
    QList<QByteArray> bodies;
    for (const UnsignedSlice& slice : slices)
        bodies.append(unsigned_slice(slice));
    QByteArray file;
    be32(file, 0xCAFEBABE);
    be32(file, static_cast<std::uint32_t>(slices.size()));
    std::uint32_t at = 0x4000;
    for (int i = 0; i < slices.size(); ++i) {
        be32(file, slices[i].cpu_type);
        be32(file, slices[i].cpu_type == kCpuArm64Type ? 0 : 3);
        be32(file, at);
        be32(file, static_cast<std::uint32_t>(bodies[i].size()));
        be32(file, 14);
        at = (at + static_cast<std::uint32_t>(bodies[i].size()) + 0x3FFF) / 0x4000 * 0x4000;
    }
    for (const QByteArray& body : bodies) {
        file.resize((file.size() + 0x3FFF) / 0x4000 * 0x4000, '\0');
        file.append(body);
    }
    return file;
}

} // namespace test_macho
