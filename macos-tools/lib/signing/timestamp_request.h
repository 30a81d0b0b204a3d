#pragma once

#include "timestamp_token.h"

#include <chrono>
#include <memory>
#include <string>

namespace mactools::signing {

// A TimestampAuthority that asks the RFC 3161 authority at `url` (an http:// address) for
// each token: a TimeStampReq over the SHA-256 of the data, with a random nonce and a
// request for the authority's certificate, POSTed as application/timestamp-query, the whole
// exchange within `timeout`. The answer must grant the request and carry a token whose
// imprint and nonce are those asked for, and the token is judged whole before it is used, as
// a package's check judges it (timestamp_token.h): its own signature, and, when `trust` has
// anchors, its authority's chain. Throws std::runtime_error naming the authority when it
// cannot be reached, refuses, or answers with anything else (the message's control
// characters escaped, and saying how to sign without it); the signing then writes nothing.
TimestampAuthority rfc3161_authority(const std::string& url, std::shared_ptr<const TrustStore> trust,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(30));

// What a signing tool says to do when the authority fails it.
constexpr const char* kTimestampAdvice
    = "; to sign without a timestamp give --timestamp=none, or name a reachable authority in "
      "CRATEMOOR_TIMESTAMP_URL";

} // namespace mactools::signing
