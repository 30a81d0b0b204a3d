#pragma once

// A named field of a fixed binary or text layout: where it starts and how many bytes it
// takes. Layouts are tables of these (`constexpr`), read through ByteView and written
// through ByteWriter; the name goes into the messages of reads that fail.

#include <cstddef>

namespace mactools {

struct Field {
    const char* name;
    std::size_t offset;
    std::size_t width;

    constexpr std::size_t end() const { return offset + width; }
};

} // namespace mactools
