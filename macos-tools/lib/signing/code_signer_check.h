#pragma once

// Who signed a piece of code: the CMS blob of a Mach-O's code signature checked over the bytes
// of the code directory it signs, its signer certificate's marks, its chain against the trust
// anchors, and its timestamp token. It checks, it does not sign; the Mach-O reader hands it
// the bytes, so the format needs no signing code.

#include "signature_check.h"
#include "timestamp_token.h"
#include "trust_store.h"

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace mactools::signing {

struct CodeSignerCheck {
    // "" when the CMS signature verifies over the code directory and its timestamp token, if
    // any, is intact and over that signature; otherwise what fails.
    std::string problem;
    std::string signer_name; // the leaf's common name ("" when none could be read)
    // Whether the signer is a valid Developer ID Application signer: judged against the
    // anchors as a package's signer is (signer_classification.h: the chain ends in an anchor
    // that is one of the trust store's Apple roots, the leaf's issuer carries the Developer ID
    // authority mark, the leaf the Developer ID Application mark and a code-signing usage);
    // without anchors, by those marks and usage alone.
    bool developer_id = false;
    // What keeps it from being one, in a few words ("" when it is one).
    std::string developer_id_problem;
    // Whether the chain was judged against anchors (false: there are none).
    bool chain_judged = false;
    // The status `pkgutil --check-signature` gives it, classified as a Developer ID
    // Application signer (none until the CMS signature verifies), and its chain as listed: up
    // to the anchor when it reaches one, otherwise as the signature carries it.
    SignatureStatus status = SignatureStatus::none;
    std::vector<ChainCertificate> chain;
    // The time a verified timestamp token vouches for ("YYYY-MM-DD HH:MM:SS +0000"), else "".
    std::string timestamp_text;
    // The timestamp token: absent, verified, untrusted (an intact token whose authority is not
    // trusted, or could not be judged without anchors); never invalid here (that is `problem`).
    TimestampCheck timestamp;
};

// Checks `cms` (the DER of the signature slot's blob) over `code_directory` (the bytes of the
// code directory it signs).
CodeSignerCheck check_code_signer(const std::vector<std::uint8_t>& cms, const std::vector<std::uint8_t>& code_directory,
                                  const TrustStore& trust);

} // namespace mactools::signing
