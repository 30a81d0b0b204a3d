#pragma once

// Bounded big-endian reads over untrusted bytes: every read checks offset and width
// against the bytes actually there and throws FormatError naming the part otherwise.

#include "bom/layout.h"
#include "format_error.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace mactools::bom {

class ByteView {
public:
    // `part` names the bytes in messages ("header", "metadata record"); it must outlive
    // the view (string literals do).
    ByteView(const std::uint8_t* data, std::size_t size, const char* part)
        : data_(data), size_(size), part_(part) {}

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    const char* part() const { return part_; }

    bool contains(std::size_t offset, std::size_t width) const {
        return offset <= size_ && width <= size_ - offset;
    }

    void require(std::size_t offset, std::size_t width) const {
        if (!contains(offset, width)) {
            throw FormatError(std::string("truncated ") + part_ + ": needs " + std::to_string(width)
                              + " bytes at offset " + std::to_string(offset) + ", has "
                              + std::to_string(size_));
        }
    }

    std::uint64_t read(std::size_t offset, std::size_t width) const {
        require(offset, width);
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            value = (value << 8) | data_[offset + i];
        }
        return value;
    }

    std::uint8_t u8(layout::Field field, std::size_t base = 0) const {
        return static_cast<std::uint8_t>(read_field(field, 1, base));
    }
    std::uint16_t u16(layout::Field field, std::size_t base = 0) const {
        return static_cast<std::uint16_t>(read_field(field, 2, base));
    }
    std::uint32_t u32(layout::Field field, std::size_t base = 0) const {
        return static_cast<std::uint32_t>(read_field(field, 4, base));
    }
    std::uint64_t u64(layout::Field field, std::size_t base = 0) const {
        return read_field(field, 8, base);
    }

    // The bytes [offset, offset + length) as a view of their own.
    ByteView slice(std::size_t offset, std::size_t length, const char* part) const {
        require(offset, length);
        return ByteView(data_ + offset, length, part);
    }

private:
    std::uint64_t read_field(layout::Field field, std::size_t expected_width, std::size_t base) const {
        if (field.width != expected_width) {
            throw FormatError(std::string("internal error: field width mismatch in ") + part_);
        }
        if (base > size_) {
            require(base, field.width);
        }
        return read(base + field.offset, field.width);
    }

    const std::uint8_t* data_;
    std::size_t size_;
    const char* part_;
};

} // namespace mactools::bom
