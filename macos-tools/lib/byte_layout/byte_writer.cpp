#include "byte_writer.h"

#include "format_error.h"

#include <string>

namespace mactools {

void ByteWriter::put(Field field, std::uint64_t value, std::size_t base)
{
    if (field.width == 0 || field.width > 8) {
        throw FormatError(std::string("internal error: ") + field.name + " is " + std::to_string(field.width)
                          + " bytes wide, not a number's 1 to 8");
    }
    if (base > out_.size() || field.offset > out_.size() - base || field.width > out_.size() - base - field.offset) {
        throw FormatError(std::string("internal error: ") + field.name + " at offset "
                          + std::to_string(base + field.offset) + " lies past the " + std::to_string(out_.size())
                          + " bytes written");
    }
    if (field.width < 8 && (value >> (8 * field.width)) != 0) {
        throw FormatError(std::string(field.name) + " " + std::to_string(value) + " does not fit "
                          + std::to_string(field.width) + " bytes");
    }
    std::uint8_t* at = out_.data() + base + field.offset;
    for (std::size_t i = field.width; i-- > 0;) {
        at[i] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

} // namespace mactools
