#pragma once

// The CMS signature of a code signature: detached SignedData over the first code directory,
// SHA-256, with the signed attributes a Mac adds (content type, signing time, message digest,
// the hash-agility attribute naming each code directory's full hash, and the property list of
// their cdhashes), the identity's certificates, and a timestamp token when asked.

#include "package_signer.h"

#include <cstdint>
#include <vector>

namespace mactools::codesigning {

// Object identifiers of Apple's signed attributes.
constexpr const char* kCdHashesPlistOid = "1.2.840.113635.100.9.1";
constexpr const char* kHashAgilityV2Oid = "1.2.840.113635.100.9.2";

struct SignedDirectory {
    std::vector<std::uint8_t> bytes; // the code directory blob
    std::uint8_t hash_type = 2;
};

// `directories[0]` is the one signed. Throws FormatError when libcrypto refuses, and what
// the timestamp authority throws.
std::vector<std::uint8_t> code_cms_signature(const signing::Identity& identity,
                                             const std::vector<SignedDirectory>& directories,
                                             const signing::SigningOptions& options);

// The property list of the cdhashes attribute, as a Mac writes it.
std::string cdhashes_plist(const std::vector<SignedDirectory>& directories);

} // namespace mactools::codesigning
