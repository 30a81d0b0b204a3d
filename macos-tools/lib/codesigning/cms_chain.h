#pragma once

// The certificates of a code signature's CMS blob from its signer up to the top of the chain
// it carries (each the issuer of the one before), and the signing time it states.

#include "openssl_handles.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <vector>

namespace mactools::codesigning {

struct CmsChain {
    std::vector<crypto::SharedX509> certificates; // leaf first; empty when unreadable
    std::optional<std::time_t> signing_time;
    // The cdhashes the signed attributes vouch for (the cdhashes property list), when there.
    std::optional<std::vector<std::vector<std::uint8_t>>> cdhashes;
};

CmsChain read_cms_chain(const std::vector<std::uint8_t>& cms);

} // namespace mactools::codesigning
