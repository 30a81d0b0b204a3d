#pragma once

// `pkgutil --check-signature` of an app bundle: the code signature of its main executable
// (Contents/Info.plist's CFBundleExecutable in Contents/MacOS), judged as a Developer ID
// Application signer, and the notarization ticket stapled as its Contents/CodeResources.

#include "signature_check.h"
#include "trust_store.h"

#include <string>

namespace mactools::notary {

// The report of the app folder at `app`, in the shape of a package's: status (`none` when the
// main executable is not signed or signed ad hoc, `invalid` when its signature does not match
// it), chain, timestamp and notarization. Throws FormatError or IoError when the bundle or its
// main executable cannot be read; the folders are opened one at a time, never through a link.
signing::SignatureReport check_app_signature(const std::string& app, const signing::TrustStore& trust);

} // namespace mactools::notary
