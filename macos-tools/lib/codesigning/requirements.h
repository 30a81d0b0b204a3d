#pragma once

// Code requirements in their compiled form: the requirement set a signature carries in its
// requirements slot, and the designated requirement codesign derives for a signer.

#include "openssl_handles.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mactools::codesigning {

constexpr std::uint32_t kRequirementMagic = 0xFADE0C00;
constexpr std::uint32_t kRequirementSetMagic = 0xFADE0C01;
constexpr std::uint32_t kDesignatedRequirementType = 3;

// The requirement set holding no requirement: what an ad-hoc signature carries (its designated
// requirement is implicit: the code directory's own hash).
std::vector<std::uint8_t> empty_requirement_set();

// A requirement set holding `designated` (a compiled Requirement blob) as the designated one.
std::vector<std::uint8_t> designated_requirement_set(const std::vector<std::uint8_t>& designated);

// The signer a designated requirement is derived for: the leaf first, then its issuers up to
// the anchor (as far as the signature carries them).
struct SignerChain {
    std::vector<X509*> certificates;
    bool apple_anchored = false; // the chain ends in one of Apple's roots
};

// The designated requirement a Mac derives for `identifier` signed by `chain`, compiled:
// - Developer ID (Apple-anchored, the issuer carrying the Developer ID authority mark):
//   identifier "ID" and anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6]
//   and certificate leaf[field.1.2.840.113635.100.6.1.13] and certificate leaf[subject.OU] = TEAM
// - another Apple-anchored signer: identifier "ID" and anchor apple generic and
//   certificate leaf[subject.CN] = "NAME"
// - any other chain: identifier "ID" and certificate <slot> = H"<SHA-1>", the slot the highest
//   certificate that shares the leaf's organisation (the root when all do, "root"), else the leaf.
std::vector<std::uint8_t> designated_requirement(const std::string& identifier, const SignerChain& chain);

// The text of a compiled requirement, as `codesign -d -r-` prints it ("" when it holds
// operations this reader does not know).
std::string requirement_text(const std::vector<std::uint8_t>& requirement);

// What a requirement is judged against: the code's identifier and cdhashes, and its signer's
// certificates from the leaf to the top of the chain.
struct RequirementContext {
    std::string identifier;
    std::vector<std::vector<std::uint8_t>> cdhashes; // 20 bytes each
    std::vector<X509*> certificates;
    bool apple_anchored = false;
};

// Whether the compiled `requirement` holds for `context`; false for a requirement this reader
// cannot read.
bool requirement_satisfied(const std::vector<std::uint8_t>& requirement, const RequirementContext& context);

// The designated requirement of a requirement set (no bytes when it holds none). Throws
// FormatError when the set's index or the requirement's length does not fit it.
std::vector<std::uint8_t> designated_of(const std::vector<std::uint8_t>& requirement_set);

} // namespace mactools::codesigning
