#pragma once

// Big-endian writes into a byte vector: appends at the end, or puts a value into a
// named field of bytes already there (a header laid out before its figures are known).

#include "field.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mactools {

class ByteWriter {
public:
    explicit ByteWriter(std::vector<std::uint8_t>& out) : out_(out) { }

    void u8(std::uint8_t value) { out_.push_back(value); }
    void u16(std::uint16_t value) { append(value, 2); }
    void u32(std::uint32_t value) { append(value, 4); }
    void u64(std::uint64_t value) { append(value, 8); }
    void bytes(const void* data, std::size_t size)
    {
        const auto* p = static_cast<const std::uint8_t*>(data);
        out_.insert(out_.end(), p, p + size);
    }
    void zeros(std::size_t count) { out_.insert(out_.end(), count, 0); }

    // Writes `value` into the field at `base` + field.offset, which must already lie
    // inside the bytes written, and must fit the field's width (1 to 8 bytes). Throws
    // FormatError naming the field otherwise: a value cut short would be a corrupt file.
    void put(Field field, std::uint64_t value, std::size_t base = 0);

    std::size_t position() const { return out_.size(); }

private:
    void append(std::uint64_t value, std::size_t width)
    {
        for (std::size_t i = 0; i < width; ++i) {
            out_.push_back(static_cast<std::uint8_t>(value >> (8 * (width - 1 - i))));
        }
    }

    std::vector<std::uint8_t>& out_;
};

} // namespace mactools
