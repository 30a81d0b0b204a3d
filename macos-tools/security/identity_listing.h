#pragma once

#include "signing_identity.h"

#include <string>
#include <vector>

namespace mactools::security {

using signing::SigningIdentity;

// The output of `find-identity -v`: the valid identities only, numbered from 1, then the count:
//   "  1) <SHA-1> \"<name>\"" … "     <n> valid identities found"
// A name comes from a certificate anyone can make: inside its quotes a quote or a
// backslash is preceded by a backslash, newline, carriage return and tab are written
// \n, \r and \t, and other control characters \xHH (C1 controls as their two UTF-8
// bytes), so that every identity stays on one line of its own.
std::string valid_identities_listing(const std::vector<SigningIdentity>& identities);

// The output of `find-identity` without -v: a policy header, every identity (invalid ones with
// their reason after the name), their count, a blank line, then the valid-only listing.
std::string all_identities_listing(const std::string& policy_title, const std::vector<SigningIdentity>& identities);

} // namespace mactools::security
