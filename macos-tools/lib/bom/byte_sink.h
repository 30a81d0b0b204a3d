/*
 * Appends integers, most significant byte first, and raw bytes to a vector owned by the caller.
 * Nothing is buffered, so position() is always the vector's current size and can be noted for a
 * later patch_u32().
 */
#pragma once

// Big-endian appends for the writer.

#include "bom/layout.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mactools::bom {

class ByteSink {
public:
    explicit ByteSink(std::vector<std::uint8_t>& out) : out_(out) {}

    void u8(std::uint8_t value) { out_.push_back(value); }
    void u16(std::uint16_t value) { put(value, 2); }
    void u32(std::uint32_t value) { put(value, 4); }
    void u64(std::uint64_t value) { put(value, 8); }
    // No length or terminator is added. `data` must not point into the target vector, which may
    // reallocate.
    void bytes(const void* data, std::size_t size) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        out_.insert(out_.end(), p, p + size);
    }
    void zeros(std::size_t count) { out_.insert(out_.end(), count, 0); }

    // Overwrites a u32 already written at absolute position `at`.
    void patch_u32(std::size_t at, std::uint32_t value) {
        // All four bytes must already exist; the vector isn't grown.
        for (std::size_t i = 0; i < 4; ++i) {
            out_[at + i] = static_cast<std::uint8_t>(value >> (8 * (3 - i)));
        }
    }

    std::size_t position() const { return out_.size(); }

private:
    void put(std::uint64_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) {
            // For 0x1234 and width 2, the shifts are 8 and 0, appending 0x12 then 0x34.
            out_.push_back(static_cast<std::uint8_t>(value >> (8 * (width - 1 - i))));
        }
    }

    std::vector<std::uint8_t>& out_;
};

} // namespace mactools::bom
