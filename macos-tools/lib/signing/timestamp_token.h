#pragma once

#include "trust_store.h"

#include <openssl/cms.h>

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mactools::signing {

// What the timestamp token a CMS signer carries among its unsigned attributes is worth.
enum class TimestampState {
    absent, // the signer carries no token
    verified, // intact, over the signer's signature value, and its authority's chain ends in an anchor
    untrusted, // intact and over that signature value, but its authority is not trusted (no anchor, none
               // set up, a certificate outside its dates, or the token does not carry its certificate)
    invalid, // damaged, over other bytes, or not readable as a token: the signature was changed
};

struct TimestampCheck {
    TimestampState state = TimestampState::absent;
    // The time the token states: set when it is verified or untrusted, never when invalid.
    std::optional<std::time_t> time;
    // Why it is invalid or untrusted ("the timestamp token is not over this signature", ...).
    std::string problem;
};

// Judges `signer`'s timestamp token in two steps. First whether it is intact and belongs to
// this signature, which needs no anchor: exactly one token, readable, version 1, its imprint
// the digest of `signer`'s signature value, and its own signature (with the signing-certificate
// attribute that names its authority's certificate) verifying with the certificate it carries.
// Then whether that authority's chain ends in one of `trust`'s anchors and is fit for
// timestamping, every certificate judged at the time the token states (an authority's
// certificate is valid for weeks; its tokens are good for as long as the signer's chain was
// valid at their time). Only a verified token may stand for the time of signing.
TimestampCheck check_timestamp(CMS_SignerInfo* signer, const TrustStore& trust);

// The same judgement of a token (`der`, its ContentInfo) for the signature value `signature`,
// before it is added to a signer: a signing tool checks the authority's answer whole with it.
TimestampCheck check_timestamp_token(const std::vector<std::uint8_t>& der, const std::vector<std::uint8_t>& signature,
                                     const TrustStore& trust);

// Whether `signer` carries a timestamp token at all, verified or not.
bool has_timestamp_token(CMS_SignerInfo* signer);

// A timestamp token for `data` (the signature value), as a timestamp authority returns
// it: the DER of its ContentInfo. Set by the caller of the signer; the authority is
// reached by whoever supplies it.
using TimestampAuthority = std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>& data)>;

// Adds `token` (a timestamp token's DER) to `signer`'s unsigned attributes. Throws
// FormatError when libcrypto refuses it.
void add_timestamp_token(CMS_SignerInfo* signer, const std::vector<std::uint8_t>& token);

// "YYYY-MM-DD HH:MM:SS +0000".
std::string utc_text(std::time_t time);

} // namespace mactools::signing
