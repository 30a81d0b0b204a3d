#include "identity_listing.h"

#include <cstdio>

namespace mactools::security {

namespace {

std::string identity_line(std::size_t index, const SigningIdentity& identity, bool with_reason)
{
    char number[32];
    std::snprintf(number, sizeof number, "%3zu) ", index);
    std::string line = number + identity.sha1_hex + " \"" + identity.name + "\"";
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
