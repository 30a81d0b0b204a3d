/*
 * Turns the text of one `do shell script` statement into the command it stands for, reading the
 * bytes directly without a separate token list. A single position moves forward through the
 * source: the reading methods consume from it, the peeking ones only look, and a mismatch throws
 * with character offsets. Escapes are resolved and quoting is applied on the way, so the command
 * comes back ready for the shell. Nothing is run here.
 */
#include "applescript_statement.h"

#include <initializer_list>

namespace mactools::osascript {

namespace {

constexpr const char* kEndOfScript = "end of script";

bool is_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A recursive-descent reader over the bytes of one statement.
class StatementReader {
public:
    explicit StatementReader(const std::string& source) : source(source) { }

    ShellScript read()
    {
        ShellScript script;
        skip_white_space(true);
        expect_words({"do", "shell", "script"});
        script.command = read_expression();
        skip_white_space(false);
        if (peek_word() == "with") {
            expect_words({"with", "administrator", "privileges"});
            script.with_administrator_privileges = true;
        }
        skip_white_space(true);
        // Only white space may remain here, so a second statement on a further line is refused.
        if (pos != source.size())
            fail("Expected end of line but found " + describe_next() + ".");
        return script;
    }

private:
    const std::string& source;
    // Offset of the next unread byte, never beyond source.size(); fail() turns it into characters.
    std::size_t pos = 0;

    // Blanks between words; line breaks only before the statement and after it.
    void skip_white_space(bool line_breaks_too)
    {
        while (pos < source.size()) {
            const char c = source[pos];
            if (c == ' ' || c == '\t' || (line_breaks_too && (c == '\n' || c == '\r')))
                ++pos;
            else
                break;
        }
    }

    std::string peek_word() const
    {
        // Gives an empty string at a non-letter or at the end, and leaves pos alone so that
        // callers can choose a branch first.
        std::size_t end = pos;
        while (end < source.size() && is_letter(source[end]))
            ++end;
        return source.substr(pos, end - pos);
    }

    std::string describe_next() const
    {
        if (pos >= source.size())
            return kEndOfScript;
        if (source[pos] == '"')
            return "string";
        if (is_letter(source[pos]))
            return "identifier \"" + peek_word() + "\"";
        return "unknown token";
    }

    [[noreturn]] void fail(const std::string& message) const
    {
        // At the end of the source the range is empty: `do shell` fails at 8:8. Otherwise it
        // covers the whole word or one character; pos + 1 is enough for a multi-byte character
        // because only its first byte is counted.
        const std::size_t start = character_offset(source, pos);
        std::size_t end_byte = pos;
        if (pos < source.size())
            end_byte = is_letter(source[pos]) ? pos + peek_word().size() : pos + 1;
        throw ScriptSyntaxError(message, start, character_offset(source, end_byte));
    }

    void expect_word(const std::string& word)
    {
        if (peek_word() != word)
            fail("Expected \"" + word + "\" but found " + describe_next() + ".");
        pos += word.size();
    }

    void expect_words(std::initializer_list<const char*> words)
    {
        bool first = true;
        for (const char* word : words) {
            if (!first) {
                const std::size_t before = pos;
                skip_white_space(false);
                // Words must be separated by blanks, but at the end of the source expect_word
                // reports the missing word itself.
                if (pos == before && pos < source.size())
                    fail("Expected \"" + std::string(word) + "\" but found " + describe_next() + ".");
            }
            expect_word(word);
            first = false;
        }
    }

    std::string read_expression()
    {
        // `"ls " & quoted form of "a b"` yields `ls 'a b'`. A trailing `&` fails in read_literal,
        // since a term must follow it.
        std::string value = read_term();
        for (;;) {
            skip_white_space(false);
            if (pos >= source.size() || source[pos] != '&')
                return value;
            ++pos;
            value += read_term();
        }
    }

    std::string read_term()
    {
        skip_white_space(false);
        if (peek_word() == "quoted") {
            expect_words({"quoted", "form", "of"});
            skip_white_space(false);
            return quoted_form(read_literal());
        }
        return read_literal();
    }

    std::string read_literal()
    {
        if (pos >= source.size() || source[pos] != '"')
            fail("Expected string but found " + describe_next() + ".");
        const std::size_t opening = pos++;
        std::string value;
        while (pos < source.size()) {
            const char c = source[pos];
            if (c == '"') {
                ++pos;
                return value;
            }
            if (c == '\\') {
                if (pos + 1 >= source.size())
                    break;
                const char escaped = source[pos + 1];
                switch (escaped) {
                case '"': value += '"'; break;
                case '\\': value += '\\'; break;
                case 'n': value += '\n'; break;
                case 'r': value += '\r'; break;
                case 't': value += '\t'; break;
                default: fail(std::string("Unknown escape sequence \"\\") + escaped + "\" in a string.");
                }
                pos += 2;
                continue;
            }
            value += c;
            ++pos;
        }
        // Going back to the opening quote makes the error point there instead of at the end of the
        // source.
        pos = opening;
        fail("Expected '\"' to close the string but found end of script.");
    }
};

} // namespace

ShellScript parse_shell_script(const std::string& source)
{
    return StatementReader(source).read();
}

std::string quoted_form(const std::string& text)
{
    std::string quoted = "'";
    // `it's` becomes `'it'\''s'`: an inner quote closes the quoted part, adds an escaped quote and
    // opens a new part. Empty text gives `''`, which the shell still takes as one argument.
    for (const char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::size_t character_offset(const std::string& text, std::size_t bytes)
{
    std::size_t characters = 0;
    for (std::size_t i = 0; i < bytes && i < text.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx. Skipping them counts each code point
        // once, so the two bytes of é count as 1.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            ++characters;
    }
    return characters;
}

} // namespace mactools::osascript
