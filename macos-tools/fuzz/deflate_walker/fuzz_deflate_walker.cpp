// Walks an untrusted raw deflate stream to its final block and end. The walk must stay within
// the buffer and refuse what it cannot walk with a FormatError; where zlib inflates the same
// bytes to their end (zlib also checks distances, which the walk does not), both must name the
// same final block and the same end.
#include "deflate_stream_walker.h"
#include "format_error.h"

#include <cstdint>
#include <cstdlib>
#include <vector>
#include <zlib.h>

namespace {

// zlib's final-block and end bits, or false when zlib refuses the stream or it inflates to
// more than 64 MiB.
bool zlib_ends(const std::uint8_t* data, std::size_t size, mactools::DeflateStreamEnds& ends)
{
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK)
        return false;
    std::vector<std::uint8_t> out(1 << 16);
    stream.next_in = const_cast<std::uint8_t*>(data);
    stream.avail_in = static_cast<uInt>(size);
    bool finished = false, end_seen = false;
    for (;;) {
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        const int status = inflate(&stream, Z_BLOCK);
        const std::uint64_t position = std::uint64_t(stream.total_in) * 8 - (stream.data_type & 7);
        if (status == Z_STREAM_END) {
            if (!end_seen)
                ends.end_bit = position;
            finished = true;
            break;
        }
        if ((status != Z_OK && status != Z_BUF_ERROR) || stream.total_out > (64u << 20)
            || (status == Z_BUF_ERROR && stream.avail_in == 0))
            break;
        if ((stream.data_type & 128) && (stream.data_type & 64)) {
            ends.end_bit = position; // just past the final block
            end_seen = true;
        } else if (stream.data_type & 128) {
            ends.last_block_bit = position; // a block header starts here
        }
    }
    inflateEnd(&stream);
    return finished;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;
    // A copy of exactly `size` bytes, so that the sanitizer sees any read past its end.
    const std::vector<std::uint8_t> input(data, data + size);
    mactools::DeflateStreamEnds walked;
    try {
        walked = mactools::find_deflate_stream_ends(input.data(), input.size());
    } catch (const mactools::FormatError&) {
        return 0;
    }
    if (walked.end_bit > std::uint64_t(size) * 8 || walked.last_block_bit >= walked.end_bit)
        std::abort();
    mactools::DeflateStreamEnds inflated;
    if (zlib_ends(input.data(), input.size(), inflated)
        && (inflated.end_bit != walked.end_bit || inflated.last_block_bit != walked.last_block_bit))
        std::abort();
    return 0;
}
