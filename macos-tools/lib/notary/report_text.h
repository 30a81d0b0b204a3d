#pragma once

// Text from the files themselves (names, certificate names, what was seen) as the reports
// write it, so that no name can start a line of its own, drive a terminal or break the JSON.

#include <string>

namespace mactools::notary {

// On one line: a line break, a carriage return and a tab are spelled "\n", "\r", "\t"; any
// other control character (C0, DEL, C1) and every byte that is not part of valid UTF-8 is
// spelled "\xHH". Everything else is kept as it is.
std::string one_line(const std::string& text);

// A JSON string literal (quotes included) that is valid UTF-8 whatever `text` holds: control
// characters as JSON escapes (so a valid name reads back exactly), and each byte that is not
// part of valid UTF-8 as the six characters "\\xHH" (a backslash, then x and two hex digits).
std::string json_string(const std::string& text);

} // namespace mactools::notary
