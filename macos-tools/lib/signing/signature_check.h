#pragma once

#include "notarization_ticket.h"
#include "timestamp_token.h"
#include "trust_store.h"
#include "xar_archive.h"

#include <string>
#include <vector>

namespace mactools::signing {

enum class SignatureStatus {
    none, // no signature element
    damaged, // the TOC does not match its checksum
    invalid, // a signature does not verify (see `problem`)
    untrusted, // valid, but the chain does not end in a trust anchor, or the leaf may not sign code
    expired, // valid, the chain ends in an anchor, a certificate has since expired
    trusted, // valid, the chain ends in an anchor, and the leaf may sign code
    developer_id, // trusted, Developer ID leaf and intermediate, anchored in one of Apple's roots (by fingerprint)
    apple_software, // trusted, anchored in one of Apple's roots, and the leaf is Apple's own (no developer mark)
};

struct ChainCertificate {
    std::string name;
    std::string expires; // "YYYY-MM-DD HH:MM:SS +0000"
    std::vector<std::uint8_t> sha256;
};

struct SignatureReport {
    SignatureStatus status = SignatureStatus::none;
    std::string problem; // for `invalid`: which part failed
    // Leaf first: the chain as built up to its anchor (from the TOC's certificates and the
    // trust folder) when it reaches one, otherwise as the TOC lists it.
    std::vector<ChainCertificate> chain;
    // The time a verified timestamp token vouches for ("YYYY-MM-DD HH:MM:SS +0000"); ""
    // without a token, or with one whose authority is not trusted.
    std::string timestamp;
    // What the CMS signature's timestamp token is worth (absent when there is none or no CMS
    // signature): an intact token from an authority that could not be judged is `untrusted`.
    TimestampState timestamp_state = TimestampState::absent;
    // Whether the signing certificate carries Apple's Developer ID Installer mark, whoever
    // issued it (what the status says is judged with its chain).
    bool developer_id_installer_leaf = false;
    // The notarization ticket stapled behind the heap, judged for this package's TOC checksum.
    NotarizationCheck notarization;
};

// Checks the signature of the flat package at `path`: the TOC against its checksum,
// the RSA signature (PKCS#1 v1.5, SHA-1) over the checksum with the first
// certificate's key, the CMS signature (detached, over the checksum, signed by that
// same certificate) when present, and then the chain against `trust` and its Apple roots
// (signer_classification.h). A certificate that
// expired after the time of a verified timestamp token does not make the chain expired; a
// token that is damaged or over other bytes makes the signature invalid (timestamp_token.h).
// Slot sizes and
// certificates are bounded before anything is read. Throws FormatError when the file
// is not a readable archive at all.
SignatureReport check_package_signature(const std::string& path, const TrustStore& trust);

// The same check of an archive already open (its TOC read and checked against its
// checksum once): whoever then reads the package's members reads them through the same
// descriptor, checked against the same TOC the signature was checked with.
SignatureReport check_package_signature(const xar::Archive& archive, const TrustStore& trust);

// `chain` as a report lists it: each certificate's name (control characters as '?'), expiry and
// SHA-256 fingerprint.
std::vector<ChainCertificate> listed_chain(const std::vector<crypto::SharedX509>& chain);

// The text of `pkgutil --check-signature` for the package file (or app) named `name`.
std::string format_signature_report(const std::string& name, const SignatureReport& report);

// The status line's words for `report` ("signed by untrusted certificate", ...).
std::string status_text(const SignatureReport& report);

// Whether a signature with this status can be trusted: the installer refuses the others
// (untrusted, expired) unless told to allow them.
bool is_trusted(SignatureStatus status);

} // namespace mactools::signing
