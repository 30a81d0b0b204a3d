#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace mactools::osascript {

// The one kind of statement this osascript understands:
//   do shell script EXPRESSION [with administrator privileges]
// where EXPRESSION joins with "&" any number of string literals and `quoted form of` literals.
// String literals are double-quoted and know the escapes \" \\ \n \r \t; a line break may stand
// in a literal as it is.
struct ShellScript {
    std::string command; // the text handed to /bin/sh -c
    bool with_administrator_privileges = false;
};

// A statement outside that form. `start` and `end` are character offsets into the source, as
// osascript reports them ("start:end: syntax error: message (-2741)").
class ScriptSyntaxError : public std::runtime_error {
public:
    ScriptSyntaxError(const std::string& message, std::size_t start, std::size_t end)
        : std::runtime_error(message), start(start), end(end)
    {
    }

    const std::size_t start;
    const std::size_t end;
};

// Reads `source` (UTF-8). Throws ScriptSyntaxError for anything but the form above.
ShellScript parse_shell_script(const std::string& source);

// AppleScript's `quoted form of`: the text in single quotes, each single quote in it written
// as '\'' so that /bin/sh takes the whole text as one word.
std::string quoted_form(const std::string& text);

// The number of characters (UTF-8 code points) in the first `bytes` bytes of `text`.
std::size_t character_offset(const std::string& text, std::size_t bytes);

} // namespace mactools::osascript
