#pragma once

// Lays out a BOM file being written: the header space, blocks appended one after
// another, and at the end the variables table and the block index.

#include "byte_writer.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace mactools::bom {

class BlockWriter {
public:
    BlockWriter();
    // Room made at once for a file of about `expected_bytes` in `expected_blocks` blocks,
    // so that a large file is not copied again and again as it grows.
    BlockWriter(std::size_t expected_bytes, std::size_t expected_blocks);

    // Hands the bytes laid out to `spill` a piece at a time (after a block, once about
    // 1 MiB has gathered), so that no more is held; the header's bytes are handed on as
    // zeros, and finish() returns the header alone, to be written over them.
    using Spill = std::function<void(const std::uint8_t* data, std::size_t size)>;
    explicit BlockWriter(Spill spill, std::size_t expected_blocks);
    BlockWriter(const BlockWriter&) = delete; // writer_ refers to out_
    BlockWriter& operator=(const BlockWriter&) = delete;

    // A block number to be filled later with begin()/end(); lets nodes name siblings
    // that are written after them.
    std::uint32_t reserve();

    // Starts the bytes of a reserved block; everything appended to writer() until end()
    // belongs to it.
    void begin(std::uint32_t block);
    void end(std::uint32_t block);

    // reserve() + begin().
    std::uint32_t begin_new()
    {
        const std::uint32_t block = reserve();
        begin(block);
        return block;
    }

    ByteWriter& writer() { return writer_; }

    // Adds the variables table and the block index, fills in the header and hands over
    // the file (with a spill: hands on the rest and returns the header). Throws
    // FormatError if the file would not fit 32-bit offsets.
    std::vector<std::uint8_t> finish(const std::vector<std::pair<std::string, std::uint32_t>>& variables);

private:
    std::uint32_t offset_here() const;

    std::vector<std::uint8_t> out_;
    ByteWriter writer_;
    // With a spill: hands on what is laid out once it comes to about 1 MiB.
    void spill_if_full();

    Spill spill_;
    std::uint64_t spilled_ = 0; // bytes handed to spill_ so far
    std::vector<std::pair<std::uint32_t, std::uint32_t>> slots_; // (offset, length); slot 0 null
};

} // namespace mactools::bom
