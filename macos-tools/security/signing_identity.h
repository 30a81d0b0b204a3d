#pragma once

#include <string>
#include <vector>

namespace mactools::security {

// A signing identity as `security find-identity` shows it: the SHA-1 fingerprint of its
// certificate (40 upper-case hex digits), its name (the certificate's subject common name) and
// whether it is valid now. An invalid identity carries the reason code shown after its name.
struct SigningIdentity {
    std::string sha1_hex;
    std::string name;
    std::string invalid_reason; // empty: valid
};

// The identities of a keychain folder: one per "*.pem" file holding a certificate, in file-name
// order. A missing folder has none; a file whose certificate cannot be read is skipped.
// Throws std::runtime_error when the folder exists but cannot be listed.
std::vector<SigningIdentity> read_keychain_folder(const std::string& folder);

// The keychain folder: $CRATEMOOR_KEYCHAIN_DIR when set and not empty, otherwise
// cratemoor/keychain under the user's data directory ($XDG_DATA_HOME, or ~/.local/share).
// Throws std::runtime_error when none of these variables is set.
std::string default_keychain_folder();

} // namespace mactools::security
