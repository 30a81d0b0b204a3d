#include "byte_view.h"

#include <string>

namespace mactools {

void ByteView::throw_truncated(const char* field, std::size_t offset, std::size_t width) const
{
    std::string message = std::string("truncated ") + part_ + ": needs " + std::to_string(width) + " bytes";
    if (field != nullptr) {
        message += std::string(" for ") + field;
    }
    message += " at offset " + std::to_string(offset) + ", has " + std::to_string(size_);
    throw FormatError(message);
}

void ByteView::throw_width_mismatch(Field field, std::size_t expected_width) const
{
    throw FormatError(std::string("internal error: ") + field.name + " in " + part_ + " is "
                      + std::to_string(field.width) + " bytes wide, read as " + std::to_string(expected_width));
}

} // namespace mactools
