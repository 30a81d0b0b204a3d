#include "identity_listing.h"

#include <cstdio>

namespace mactools::security {

namespace {

void append_hex_escape(std::string& out, unsigned char byte)
{
    static const char HEX[] = "0123456789abcdef";
    out += "\\x";
    out += HEX[byte >> 4];
    out += HEX[byte & 0x0f];
}

// A name between double quotes, escaped so that it stays on its line and cannot
// pass for more of the listing: a quote and a backslash get a backslash, newline,
// carriage return and tab are \n, \r and \t, and the other control characters
// (C0, DEL, and C1 as its two UTF-8 bytes) are \xHH. Other UTF-8 is kept.
std::string quoted_name(const std::string& name)
{
    std::string quoted = "\"";
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        const auto next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0u;
        if (byte == '"' || byte == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(byte);
        } else if (byte == '\n') {
            quoted += "\\n";
        } else if (byte == '\r') {
            quoted += "\\r";
        } else if (byte == '\t') {
            quoted += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            append_hex_escape(quoted, byte);
        } else if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) { // U+0080..U+009F
            append_hex_escape(quoted, byte);
            append_hex_escape(quoted, static_cast<unsigned char>(next));
            ++i;
        } else {
            quoted += static_cast<char>(byte);
        }
    }
    return quoted + "\"";
}

std::string identity_line(std::size_t index, const SigningIdentity& identity, bool with_reason)
{
    char number[32];
    std::snprintf(number, sizeof number, "%3zu) ", index);
    std::string line = number + identity.sha1_hex + " " + quoted_name(identity.name);
    if (with_reason && !identity.invalid_reason.empty())
        line += " (" + identity.invalid_reason + ")";
    return line + "\n";
}

std::string count_line(std::size_t count, const char* what)
{
    char line[64];
    std::snprintf(line, sizeof line, "%6zu %s\n", count, what);
    return line;
}

} // namespace

std::string valid_identities_listing(const std::vector<SigningIdentity>& identities)
{
    std::string listing;
    std::size_t valid = 0;
    for (const SigningIdentity& identity : identities) {
        if (identity.invalid_reason.empty())
            listing += identity_line(++valid, identity, false);
    }
    return listing + count_line(valid, "valid identities found");
}

std::string all_identities_listing(const std::string& policy_title, const std::vector<SigningIdentity>& identities)
{
    std::string listing = "Policy: " + policy_title + "\n  Matching identities\n";
    std::size_t index = 0;
    for (const SigningIdentity& identity : identities)
        listing += identity_line(++index, identity, true);
    listing += count_line(identities.size(), "identities found");
    listing += "\n  Valid identities only\n";
    return listing + valid_identities_listing(identities);
}

} // namespace mactools::security
