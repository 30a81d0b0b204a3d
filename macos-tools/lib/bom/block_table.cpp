#include "block_table.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace mactools::bom {

using layout::BlockIndex;
using layout::Header;
using layout::Variables;

namespace {

// [offset, offset + length) of the file, refused unless it lies inside it.
void require_inside(const BomBytes& file, std::uint64_t offset, std::uint64_t length, const char* part)
{
    if (offset > file.size() || length > file.size() - offset) {
        throw FormatError(std::string(part) + " (offset " + std::to_string(offset) + ", length "
                          + std::to_string(length) + ") lies outside the file of " + std::to_string(file.size())
                          + " bytes");
    }
}

} // namespace

BlockTable::BlockTable(const BomBytes& file) : file_(file)
{
    if (file.size() < Header::kUsed) {
        throw FormatError("truncated header: " + std::to_string(file.size()) + " bytes, needs "
                          + std::to_string(Header::kUsed));
    }
    const BomPiece header_piece = file.piece(0, Header::kUsed, "header");
    const ByteView& header = header_piece.view();
    if (std::memcmp(header.data() + Header::magic.offset, Header::kMagic, Header::magic.width) != 0) {
        throw FormatError("no BOMStore magic");
    }
    const std::uint32_t version = header.u32(Header::version);
    if (version != Header::kVersion) {
        throw FormatError("unsupported BOM version " + std::to_string(version));
    }

    const std::uint32_t index_offset = header.u32(Header::index_offset);
    const std::uint32_t index_length = header.u32(Header::index_length);
    require_inside(file, index_offset, index_length, "block index");
    slot_count_
        = file.piece(index_offset, index_length < 4 ? index_length : 4, "block index").view().u32(BlockIndex::count);
    // The count was read, so the index holds at least its four bytes.
    const std::size_t room = (index_length - BlockIndex::kFirstSlot) / BlockIndex::kSlotSize;
    if (slot_count_ > room) {
        throw FormatError("block index claims " + std::to_string(slot_count_) + " blocks but holds room for "
                          + std::to_string(room));
    }
    slots_start_ = std::size_t{index_offset} + BlockIndex::kFirstSlot;

    variables_offset_ = header.u32(Header::variables_offset);
    variables_length_ = header.u32(Header::variables_length);
    require_inside(file, variables_offset_, variables_length_, "variables table");
}

BlockTable::Slot BlockTable::slot(std::uint32_t index, const char* part) const
{
    if (index == 0) {
        throw FormatError(std::string(part) + " refers to the null block");
    }
    if (index >= slot_count_) {
        throw FormatError(std::string(part) + " refers to block " + std::to_string(index)
                          + ", out of range (the index has " + std::to_string(slot_count_) + " slots)");
    }
    const std::size_t at = slots_start_ + std::size_t{index} * BlockIndex::kSlotSize;
    std::uint8_t slot_bytes[BlockIndex::kSlotSize];
    file_.copy(at, sizeof slot_bytes, slot_bytes);
    const ByteView slot_view(slot_bytes, sizeof slot_bytes, "block index");
    const std::uint32_t offset = slot_view.u32(BlockIndex::slot_offset);
    const std::uint32_t length = slot_view.u32(BlockIndex::slot_length);
    if (offset > file_.size() || length > file_.size() - offset) {
        throw FormatError(std::string(part) + " (block " + std::to_string(index) + ", offset " + std::to_string(offset)
                          + ", length " + std::to_string(length) + ") lies outside the file of "
                          + std::to_string(file_.size()) + " bytes");
    }
    return Slot{offset, length};
}

BomPiece BlockTable::block(std::uint32_t index, const char* part, std::size_t limit) const
{
    const Slot found = slot(index, part);
    return file_.piece(found.offset, std::min<std::size_t>(found.length, limit), part);
}

std::uint32_t BlockTable::block_length(std::uint32_t index, const char* part) const
{
    return slot(index, part).length;
}

std::optional<std::uint32_t> BlockTable::variable(std::string_view name) const
{
    const BomPiece piece = file_.piece(variables_offset_, variables_length_, "variables table");
    const ByteView& variables = piece.view();
    const std::uint32_t count = variables.u32(Variables::count);
    std::size_t at = Variables::kFirst;
    // Each variable takes at least kNameStart bytes, so the stated count cannot make this
    // loop run past the table: the reads below throw first.
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t block = variables.u32(Variables::block, at);
        const std::uint8_t length = variables.u8(Variables::name_length, at);
        variables.require(at + Variables::kNameStart, length);
        std::string_view stored(reinterpret_cast<const char*>(variables.data() + at + Variables::kNameStart), length);
        if (!stored.empty() && stored.back() == '\0') {
            stored.remove_suffix(1);
        }
        if (stored == name) {
            return block;
        }
        at += Variables::kNameStart + length;
    }
    return std::nullopt;
}

} // namespace mactools::bom
