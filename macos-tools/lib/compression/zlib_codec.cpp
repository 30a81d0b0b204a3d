#include "zlib_codec.h"

#include "format_error.h"

#include <algorithm>
#include <string>
#include <zlib.h>

namespace mactools {

std::vector<std::uint8_t> zlib_compress(const std::uint8_t* data, std::size_t size, int level)
{
    // compress2()'s stream, its output taken a piece at a time: the whole bound is never
    // made room for (it is larger than the input), only what the output needs.
    constexpr std::size_t kPiece = 256 * 1024;
    z_stream stream{};
    if (deflateInit(&stream, level) != Z_OK)
        throw FormatError("zlib compression failed");
    std::vector<std::uint8_t> out;
    stream.next_in = const_cast<Bytef*>(data);
    int status = Z_OK;
    std::size_t left = size;
    while (status == Z_OK) {
        const std::size_t used = out.size();
        out.resize(used + kPiece);
        stream.next_out = out.data() + used;
        stream.avail_out = static_cast<uInt>(kPiece);
        const auto chunk = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
        stream.avail_in += chunk;
        left -= chunk;
        status = deflate(&stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
        left += stream.avail_in;
        stream.avail_in = 0;
        out.resize(used + kPiece - stream.avail_out);
        if (status == Z_BUF_ERROR)
            status = Z_OK;
    }
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        throw FormatError("zlib compression failed");
    return out;
}

std::vector<std::uint8_t> zlib_decompress_exact(const std::uint8_t* data, std::size_t size, std::size_t expected_size,
                                                const char* what)
{
    std::vector<std::uint8_t> out(expected_size);
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        throw FormatError(std::string(what) + ": cannot start zlib");
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    std::uint8_t probe = 0;
    // zlib refuses a null output pointer even with no room: an empty member has none.
    stream.next_out = expected_size > 0 ? out.data() : &probe;
    stream.avail_out = static_cast<uInt>(expected_size);
    int status = inflate(&stream, Z_FINISH);
    if (status == Z_BUF_ERROR && stream.avail_out == 0) {
        // Output is full: find out whether the stream would go on.
        stream.next_out = &probe;
        stream.avail_out = 1;
        status = inflate(&stream, Z_FINISH);
        inflateEnd(&stream);
        if (status == Z_STREAM_END && stream.avail_out == 1)
            return out;
        throw FormatError(std::string(what) + ": decompresses to more than its stated size");
    }
    const std::size_t produced = expected_size - stream.avail_out;
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        throw FormatError(std::string(what) + ": damaged or truncated zlib data");
    if (produced != expected_size)
        throw FormatError(std::string(what) + ": decompressed size " + std::to_string(produced)
                          + " differs from its stated size " + std::to_string(expected_size));
    return out;
}

struct InflateSource::State {
    z_stream stream{};
    bool initialised = false;
    ~State()
    {
        if (initialised)
            inflateEnd(&stream);
    }
};

namespace {
DecodingSource::Setup inflate_setup(InflateFraming framing)
{
    DecodingSource::Setup setup;
    setup.input_buffer_size = 128 * 1024;
    setup.max_output_per_step = 1u << 30;
    if (framing == InflateFraming::Gzip) {
        setup.after_stream = DecodingSource::AfterStream::MoreStreamsOrPadding;
        setup.trailing_data = "unexpected data after the gzip stream";
        setup.next_stream_at_once = true;
    }
    return setup;
}
} // namespace

InflateSource::InflateSource(ByteSource& input, InflateFraming framing, const char* what)
    : DecodingSource(input, what, inflate_setup(framing)), state_(std::make_unique<State>())
{
    const int window = framing == InflateFraming::Gzip ? 15 + 16 : 15;
    if (inflateInit2(&state_->stream, window) != Z_OK)
        fail("cannot start zlib");
    state_->initialised = true;
}

InflateSource::~InflateSource() = default;

void InflateSource::start_next_stream()
{
    inflateReset(&state_->stream);
}

bool InflateSource::step(Window& window, bool input_ended)
{
    // zlib reports the end of its stream in the call that reads the stream's last byte, so
    // with every byte of the input read and no end reported, the stream stops short.
    if (window.avail_in == 0 && input_ended)
        fail("compressed data is truncated");
    z_stream& s = state_->stream;
    s.next_in = const_cast<Bytef*>(window.next_in);
    s.avail_in = static_cast<uInt>(window.avail_in);
    s.next_out = window.next_out;
    s.avail_out = static_cast<uInt>(window.avail_out);
    const int status = inflate(&s, Z_NO_FLUSH);
    window.next_in = s.next_in;
    window.avail_in = s.avail_in;
    window.next_out = s.next_out;
    window.avail_out = s.avail_out;
    if (status == Z_STREAM_END)
        return true;
    if (status == Z_BUF_ERROR && s.avail_in == 0)
        return false; // needs more input
    if (status != Z_OK)
        fail("damaged compressed data (" + (s.msg ? s.msg : "zlib error " + std::to_string(status)) + ")");
    return false;
}

} // namespace mactools
