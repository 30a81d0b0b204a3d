#include "deflate_chunk.h"

#include "deflate_stream_walker.h"
#include "format_error.h"

#include <algorithm>
#include <libdeflate.h>
#include <string>

namespace mactools {

namespace {
constexpr std::size_t kMaxStoredBlock = 65535;
constexpr std::size_t kStoredHeader = 5; // the header byte, LEN and NLEN
} // namespace

ChunkDeflater::ChunkDeflater(int level)
    : compressor_(libdeflate_alloc_compressor(std::clamp(level < 0 ? 6 : level, 0, 12)))
{
    if (compressor_ == nullptr)
        throw FormatError("cannot start deflate at level " + std::to_string(level) + " (out of memory?)");
}

ChunkDeflater::~ChunkDeflater()
{
    libdeflate_free_compressor(compressor_);
}

std::size_t ChunkDeflater::output_bound(std::size_t size)
{
    // Stored blocks are the largest form; a compressed chunk is kept only when smaller than
    // its input, plus a byte of padding and the four of the closing stored block.
    return size + kStoredHeader * (size / kMaxStoredBlock + 1) + 8;
}

void ChunkDeflater::deflate(const std::uint8_t* input, std::size_t size, bool last, std::vector<std::uint8_t>& out)
{
    out.clear();
    if (size == 0) {
        // The end of the stream: an empty final block with the fixed codes (BFINAL 1, type 01,
        // end-of-block code 0000000), as zlib writes it.
        if (last)
            out.insert(out.end(), {0x03, 0x00});
        return;
    }
    out.resize(output_bound(size));
    const std::size_t produced = libdeflate_deflate_compress(compressor_, input, size, out.data(), size - 1);
    if (produced == 0) {
        // Not smaller than the input: store it rather than compress it a second way.
        out.clear();
        append_stored_blocks(input, size, last, out);
        return;
    }
    if (last) {
        out.resize(produced);
        return;
    }

    const DeflateStreamEnds ends = find_deflate_stream_ends(out.data(), produced);
    if ((ends.end_bit + 7) / 8 != produced)
        throw FormatError("deflate: the compressed chunk does not end where its final block does");
    out[ends.last_block_bit / 8] &= static_cast<std::uint8_t>(~(1u << (ends.last_block_bit % 8)));
    // An empty stored block, not final: three zero header bits, zeros to the byte boundary,
    // then LEN 0 and NLEN 0xFFFF.
    const std::size_t end_byte = static_cast<std::size_t>(ends.end_bit / 8);
    out[end_byte] &= static_cast<std::uint8_t>((1u << (ends.end_bit % 8)) - 1);
    const std::size_t header_end = static_cast<std::size_t>((ends.end_bit + 3 + 7) / 8);
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(end_byte) + 1,
              out.begin() + static_cast<std::ptrdiff_t>(header_end), std::uint8_t(0));
    const std::uint8_t empty_stored[4] = {0x00, 0x00, 0xFF, 0xFF};
    std::copy(std::begin(empty_stored), std::end(empty_stored), out.begin() + static_cast<std::ptrdiff_t>(header_end));
    out.resize(header_end + sizeof empty_stored);
}

void append_stored_blocks(const std::uint8_t* input, std::size_t size, bool last, std::vector<std::uint8_t>& out)
{
    std::size_t done = 0;
    do {
        const std::size_t length = std::min(kMaxStoredBlock, size - done);
        const bool final_block = last && done + length == size;
        const std::uint8_t header[kStoredHeader] = {
            static_cast<std::uint8_t>(final_block ? 1 : 0), static_cast<std::uint8_t>(length),
            static_cast<std::uint8_t>(length >> 8),         static_cast<std::uint8_t>(~length),
            static_cast<std::uint8_t>(~length >> 8),
        };
        out.insert(out.end(), header, header + kStoredHeader);
        out.insert(out.end(), input + done, input + done + length);
        done += length;
    } while (done < size);
}

} // namespace mactools
