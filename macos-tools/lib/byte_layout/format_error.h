#pragma once

#include <stdexcept>
#include <string>

namespace mactools {

// A file or stream that does not have the layout its format requires. The message
// names the problem ("truncated header", "TOC checksum mismatch") so that a tool can
// print it as it stands.
class FormatError : public std::runtime_error {
public:
    explicit FormatError(const std::string& message) : std::runtime_error(message) { }
};

} // namespace mactools
