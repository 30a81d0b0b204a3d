#pragma once

// The header and block index of a BOM file being read.

#include "bom_pieces.h"
#include "layout.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace mactools::bom {

class BlockTable {
public:
    // Checks the header and that the block index lies inside the file. Throws FormatError.
    // The bytes are read from `file` as they are needed; it must outlive the table.
    explicit BlockTable(const BomBytes& file);

    // The bytes of block `index`, checked to lie inside the file; no more than its first
    // `limit` when it is longer, so that a reader that needs only that much reads only that
    // much (one long block claimed by many entries costs each of them what it reads, not
    // the block). Throws FormatError for the null block, an index past the table, or a block
    // reaching past the end.
    BomPiece block(std::uint32_t index, const char* part, std::size_t limit = SIZE_MAX) const;

    // The length of block `index`, checked as block() checks it.
    std::uint32_t block_length(std::uint32_t index, const char* part) const;

    // The number of slots in the index, the null slot included.
    std::uint32_t slot_count() const { return slot_count_; }

    // The block a variable names, if the variables table has it.
    std::optional<std::uint32_t> variable(std::string_view name) const;

private:
    struct Slot {
        std::uint32_t offset = 0, length = 0;
    };
    Slot slot(std::uint32_t index, const char* part) const;

    const BomBytes& file_;
    std::size_t slots_start_ = 0;
    std::uint32_t slot_count_ = 0;
    std::size_t variables_offset_ = 0;
    std::size_t variables_length_ = 0;
};

} // namespace mactools::bom
