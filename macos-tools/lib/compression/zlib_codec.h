#pragma once

#include "decoding_source.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace mactools {

// Whole-buffer zlib (RFC 1950) compression, as xar stores its TOC and its
// "application/x-gzip" members.
std::vector<std::uint8_t> zlib_compress(const std::uint8_t* data, std::size_t size, int level = 9);

// Inflates a zlib stream that must decode to exactly `expected_size` bytes; the
// caller bounds `expected_size` before asking.
std::vector<std::uint8_t> zlib_decompress_exact(const std::uint8_t* data, std::size_t size, std::size_t expected_size,
                                                const char* what);

enum class InflateFraming { Zlib, Gzip };

// Streaming inflate over another source. Gzip framing accepts several members one
// after another (as `gzip -d` does) and NUL padding after the last one.
class InflateSource : public DecodingSource {
public:
    InflateSource(ByteSource& input, InflateFraming framing, const char* what);
    ~InflateSource() override;

private:
    bool step(Window& window, bool input_ended) override;
    void start_next_stream() override;

    struct State;
    std::unique_ptr<State> state_;
};

} // namespace mactools
