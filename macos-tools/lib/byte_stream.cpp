#include "byte_stream.h"

#include "format_error.h"

#include <algorithm>
#include <cstring>

namespace mactools {

void read_exact(ByteSource& source, std::uint8_t* buffer, std::size_t size, const char* what)
{
    std::size_t done = 0;
    while (done < size) {
        const std::size_t got = source.read(buffer + done, size - done);
        if (got == 0)
            throw FormatError(std::string(what) + ": unexpected end of data");
        done += got;
    }
}

void skip_exact(ByteSource& source, std::uint64_t count, const char* what)
{
    std::uint8_t scratch[16384];
    while (count > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof scratch));
        const std::size_t got = source.read(scratch, want);
        if (got == 0)
            throw FormatError(std::string(what) + ": unexpected end of data");
        count -= got;
    }
}

std::uint64_t copy_stream(ByteSource& source, ByteSink& sink)
{
    std::vector<std::uint8_t> buffer(256 * 1024);
    std::uint64_t total = 0;
    for (;;) {
        const std::size_t got = source.read(buffer.data(), buffer.size());
        if (got == 0)
            return total;
        sink.write(buffer.data(), got);
        total += got;
    }
}

std::vector<std::uint8_t> read_all(ByteSource& source, std::size_t limit, const char* what)
{
    std::vector<std::uint8_t> out;
    std::uint8_t buffer[65536];
    for (;;) {
        const std::size_t got = source.read(buffer, sizeof buffer);
        if (got == 0)
            return out;
        if (out.size() + got > limit)
            throw FormatError(std::string(what) + ": larger than " + std::to_string(limit) + " bytes");
        out.insert(out.end(), buffer, buffer + got);
    }
}

std::size_t MemorySource::read(std::uint8_t* buffer, std::size_t size)
{
    const std::size_t n = std::min(size, size_ - position_);
    if (n > 0)
        std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    return n;
}

void VectorSink::write(const std::uint8_t* data, std::size_t size)
{
    bytes.insert(bytes.end(), data, data + size);
}

void CountingSink::write(const std::uint8_t* data, std::size_t size)
{
    next_.write(data, size);
    count_ += size;
}

} // namespace mactools
