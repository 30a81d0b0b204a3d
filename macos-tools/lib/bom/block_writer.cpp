#include "block_writer.h"

#include "format_error.h"
#include "layout.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace mactools::bom {

using layout::BlockIndex;
using layout::Header;

BlockWriter::BlockWriter() : writer_(out_), slots_{{0, 0}}
{
    out_.assign(Header::kSize, 0);
}

BlockWriter::BlockWriter(std::size_t expected_bytes, std::size_t expected_blocks) : BlockWriter()
{
    out_.reserve(expected_bytes);
    slots_.reserve(expected_blocks);
}

BlockWriter::BlockWriter(Spill spill, std::size_t expected_blocks) : BlockWriter()
{
    spill_ = std::move(spill);
    slots_.reserve(expected_blocks);
}

std::uint32_t BlockWriter::reserve()
{
    if (slots_.size() >= std::numeric_limits<std::uint32_t>::max()) {
        throw FormatError("too many blocks for a BOM file");
    }
    slots_.emplace_back(0, 0);
    return static_cast<std::uint32_t>(slots_.size() - 1);
}

std::uint32_t BlockWriter::offset_here() const
{
    const std::uint64_t offset = spilled_ + out_.size();
    if (offset > std::numeric_limits<std::uint32_t>::max()) {
        throw FormatError("BOM file would exceed 4 GiB");
    }
    return static_cast<std::uint32_t>(offset);
}

void BlockWriter::begin(std::uint32_t block)
{
    slots_.at(block).first = offset_here();
}

void BlockWriter::end(std::uint32_t block)
{
    auto& slot = slots_.at(block);
    slot.second = offset_here() - slot.first;
    spill_if_full();
}

void BlockWriter::spill_if_full()
{
    constexpr std::size_t kSpillAt = 1 << 20;
    if (spill_ && out_.size() >= kSpillAt) {
        spill_(out_.data(), out_.size());
        spilled_ += out_.size();
        out_.clear();
    }
}

std::vector<std::uint8_t> BlockWriter::finish(const std::vector<std::pair<std::string, std::uint32_t>>& variables)
{
    const std::uint32_t variables_offset = offset_here();
    writer_.u32(static_cast<std::uint32_t>(variables.size()));
    for (const auto& [name, block] : variables) {
        writer_.u32(block);
        writer_.u8(static_cast<std::uint8_t>(name.size()));
        writer_.bytes(name.data(), name.size());
    }
    const std::uint32_t variables_length = offset_here() - variables_offset;

    const std::uint32_t index_offset = offset_here();
    writer_.u32(static_cast<std::uint32_t>(slots_.size()));
    std::uint32_t nonnull = 0;
    // The index is handed on as it is written, like the blocks: 8 bytes a block, some
    // megabytes for a bundle of many files.
    for (const auto& [offset, length] : slots_) {
        writer_.u32(offset);
        writer_.u32(length);
        if (offset != 0 || length != 0) {
            ++nonnull;
        }
        spill_if_full();
    }
    writer_.zeros(BlockIndex::kEmptyFreeListSize); // free list: count 0, two zero pairs
    const std::uint32_t index_length = offset_here() - index_offset;

    std::vector<std::uint8_t> header(Header::kSize, 0);
    ByteWriter header_writer(header);
    std::copy(std::begin(Header::kMagic), std::end(Header::kMagic), header.begin() + Header::magic.offset);
    header_writer.put(Header::version, Header::kVersion);
    header_writer.put(Header::nonnull_block_count, nonnull);
    header_writer.put(Header::index_offset, index_offset);
    header_writer.put(Header::index_length, index_length);
    header_writer.put(Header::variables_offset, variables_offset);
    header_writer.put(Header::variables_length, variables_length);
    if (spill_) {
        spill_(out_.data(), out_.size());
        spilled_ += out_.size();
        std::vector<std::uint8_t>().swap(out_);
        return header;
    }
    std::copy(header.begin(), header.end(), out_.begin());
    return std::move(out_);
}

} // namespace mactools::bom
