#include "report_text.h"

#include <cstdint>

namespace mactools::notary {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_hex_byte(std::string& out, unsigned char byte)
{
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0f];
}

// The length of the valid UTF-8 sequence at `at` (1 to 4), or 0 when the byte there does
// not start one (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF,
// or cut short), with its code point in `code`.
std::size_t utf8_sequence(const std::string& text, std::size_t at, std::uint32_t& code)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() - at < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80)
            return 0;
        code = (code << 6) | (byte(at + i) & 0x3f);
    }
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10ffff))
        || (code >= 0xd800 && code <= 0xdfff))
        return 0;
    return length;
}

} // namespace

std::string one_line(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t code = 0;
        const std::size_t length = utf8_sequence(text, at, code);
        if (length == 0) {
            append_hex_byte(out, static_cast<unsigned char>(text[at++]));
            continue;
        }
        if (code == '\n')
            out += "\\n";
        else if (code == '\r')
            out += "\\r";
        else if (code == '\t')
            out += "\\t";
        else if (code < 0x20 || (code >= 0x7f && code <= 0x9f))
            for (std::size_t i = 0; i < length; ++i)
                append_hex_byte(out, static_cast<unsigned char>(text[at + i]));
        else
            out.append(text, at, length);
        at += length;
    }
    return out;
}

std::string json_string(const std::string& text)
{
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t code = 0;
        const std::size_t length = utf8_sequence(text, at, code);
        if (length == 0) {
            out += "\\\\x";
            const auto byte = static_cast<unsigned char>(text[at++]);
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0f];
            continue;
        }
        switch (code) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (code < 0x20 || (code >= 0x7f && code <= 0x9f)) {
                out += "\\u00";
                out += kHex[code >> 4];
                out += kHex[code & 0x0f];
            } else {
                out.append(text, at, length);
            }
        }
        at += length;
    }
    return out + "\"";
}

} // namespace mactools::notary
