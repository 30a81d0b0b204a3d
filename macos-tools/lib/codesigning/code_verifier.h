#pragma once

// The one verifier of a Mach-O file's code signatures, slice by slice: the code pages against
// every code directory, the special slots against what they hash (requirements, entitlements,
// and, when given, the bundle's Info.plist and sealed resources), the CMS signature over the
// first directory with its signer and timestamp, the cdhashes the CMS vouches for, and the
// designated requirement against the signer's chain.

#include "byte_stream_calls.h"
#include "byte_view.h"
#include "code_signature.h"
#include "code_signer_check.h"
#include "trust_store.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mactools::codesigning {

// What a slice's signature is found to be, in the order a Mac reports it.
enum class SliceVerdict {
    not_signed, // "code object is not signed at all"
    unreadable, // the signature cannot be read
    modified, // a page, a special slot or the CMS does not match
    info_plist_modified, // "invalid Info.plist (plist or signature have been modified)"
    resources_modified, // the sealed resources' hash does not match
    valid,
};

struct SliceVerification {
    std::string architecture;
    SliceVerdict verdict = SliceVerdict::not_signed;
    std::string problem; // what does not match, in a few words ("" when valid)
    std::optional<macho::CodeSignature> signature;
    std::optional<signing::CodeSignerCheck> signer; // absent for ad-hoc signatures
    std::vector<std::uint8_t> requirements; // the requirement set as stored
    bool satisfies_designated = false;
    std::string designated_text; // "cdhash H\"…\"" for ad-hoc signatures
};

struct VerificationInputs {
    const signing::TrustStore* trust = nullptr;
    std::optional<std::vector<std::uint8_t>> info_plist; // the bundle's, when it is one
    std::optional<std::vector<std::uint8_t>> code_resources; // _CodeSignature/CodeResources
    // Whether the Info.plist and resources slots are judged here (false: a bundle's main
    // executable looked at on its own, whose bundle is judged apart).
    bool judge_bundle_slots = true;
    // Where the pages are read from, a piece at a time (offsets from the file's start); empty:
    // from the view given to verify_macho.
    ReadAt read;
};

// Verifies every slice of `file`. Throws FormatError when it is not a Mach-O file.
std::vector<SliceVerification> verify_macho(const ByteView& file, const VerificationInputs& inputs);

// The message a Mac's codesign prints for `verdict` ("invalid signature (code or signature
// have been modified)").
std::string verdict_message(SliceVerdict verdict);

} // namespace mactools::codesigning
