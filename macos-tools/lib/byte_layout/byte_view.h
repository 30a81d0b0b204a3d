#pragma once

// Bounded big-endian reads over untrusted bytes: every read checks offset and width
// against the bytes actually there and throws FormatError naming the part (and the
// field, for a field read) otherwise.

#include "field.h"
#include "format_error.h"

#include <cstddef>
#include <cstdint>

namespace mactools {

class ByteView {
public:
    // `part` names the bytes in messages ("header", "metadata record"); it must outlive
    // the view (string literals do).
    ByteView(const std::uint8_t* data, std::size_t size, const char* part) : data_(data), size_(size), part_(part) { }

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    const char* part() const { return part_; }

    bool contains(std::size_t offset, std::size_t width) const { return offset <= size_ && width <= size_ - offset; }

    // Throws "truncated <part>: needs <width> bytes at offset <offset>, has <size>".
    void require(std::size_t offset, std::size_t width) const
    {
        if (!contains(offset, width)) {
            throw_truncated(nullptr, offset, width);
        }
    }

    // The unsigned big-endian number of `width` (0 to 8) bytes at `offset`.
    std::uint64_t read(std::size_t offset, std::size_t width) const
    {
        require(offset, width);
        return decode(offset, width, nullptr);
    }

    // The bytes [offset, offset + length), checked to lie inside the view.
    const std::uint8_t* bytes(std::size_t offset, std::size_t length) const
    {
        require(offset, length);
        return data_ + offset;
    }

    // Field reads at `base` + field.offset. The accessor's width must be the field's.
    std::uint8_t u8(Field field, std::size_t base = 0) const
    {
        return static_cast<std::uint8_t>(read_field(field, 1, base));
    }
    std::uint16_t u16(Field field, std::size_t base = 0) const
    {
        return static_cast<std::uint16_t>(read_field(field, 2, base));
    }
    std::uint32_t u32(Field field, std::size_t base = 0) const
    {
        return static_cast<std::uint32_t>(read_field(field, 4, base));
    }
    std::uint64_t u64(Field field, std::size_t base = 0) const { return read_field(field, 8, base); }

    // The raw bytes of a field (magic strings, ASCII numbers), checked like a field read.
    const std::uint8_t* bytes(Field field, std::size_t base = 0) const
    {
        require_field(field, base);
        return data_ + base + field.offset;
    }

    // The bytes [offset, offset + length) as a view of their own.
    ByteView slice(std::size_t offset, std::size_t length, const char* part) const
    {
        require(offset, length);
        return ByteView(data_ + offset, length, part);
    }

private:
    void require_field(Field field, std::size_t base) const
    {
        // `base` is checked first so that base + offset cannot wrap around.
        if (base > size_ || !contains(base + field.offset, field.width)) {
            throw_truncated(field.name, base > size_ ? base : base + field.offset, field.width);
        }
    }

    std::uint64_t read_field(Field field, std::size_t expected_width, std::size_t base) const
    {
        if (field.width != expected_width) {
            throw_width_mismatch(field, expected_width);
        }
        require_field(field, base);
        return decode(base + field.offset, field.width, field.name);
    }

    std::uint64_t decode(std::size_t offset, std::size_t width, const char* name) const
    {
        if (width > 8) {
            throw_width_mismatch(Field{name ? name : "number", offset, width}, 8);
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            value = (value << 8) | data_[offset + i];
        }
        return value;
    }

    [[noreturn]] void throw_truncated(const char* field, std::size_t offset, std::size_t width) const;
    [[noreturn]] void throw_width_mismatch(Field field, std::size_t expected_width) const;

    const std::uint8_t* data_;
    std::size_t size_;
    const char* part_;
};

} // namespace mactools
