#pragma once

#include <optional>
#include <stdexcept>
#include <string>

// The keychain folders security's keychain commands make, unlock and delete.
namespace mactools::signing {

// What a keychain command fails with: a Mac's message and exit status (its OSStatus's low
// byte: 48 a keychain that exists already, 50 none found, 51 a wrong password).
struct KeychainError : std::runtime_error {
    KeychainError(const std::string& message, int status) : std::runtime_error(message), exit_status(status) { }
    int exit_status;
};

// security create-keychain: a new private folder (0700, its parents made), holding a
// verifier of `password` (PBKDF2-HMAC-SHA256 with a random salt, never the password) when
// it is not empty. KeychainError 48 when it exists.
void create_keychain(const std::string& folder, const std::string& password);

// security unlock-keychain, set-key-partition-list -k: checks `password` against the
// keychain's verifier (a keychain made without one takes any). KeychainError 50 when there
// is no such keychain, 51 for a wrong password; std::runtime_error when one is needed and
// `password` is nullopt (nothing is asked for at a terminal).
void check_keychain_password(const std::string& folder, const std::optional<std::string>& password);

// security set-keychain-settings: the keychain must be there. KeychainError 50 when not.
void check_keychain_exists(const std::string& folder);

// security delete-keychain: the folder and everything in it removed (through descriptors,
// links never followed). KeychainError 50 when there is no such keychain.
void delete_keychain(const std::string& folder);

} // namespace mactools::signing
