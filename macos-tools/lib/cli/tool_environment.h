#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The environment variables the stand-in tools honour. Each is read here and nowhere
// else: the tools' front ends read them and hand the values to the library.
namespace mactools::environment {

// $CRATEMOOR_RECEIPTS_DIR: a receipts folder of the caller's own choice in place of
// <volume>/var/db/receipts; empty when unset.
std::string chosen_receipts_dir();

// $CRATEMOOR_INSTALL_LOG when set, otherwise /var/log/install.log.
std::string install_log_path();

// $CRATEMOOR_INSTALLER_KILL_AFTER_RENAMES: for the tests of recovery, the number of
// renames into the destination after which the installer kills itself, as if the
// machine had gone down mid-install; 0 (never) when unset.
int installer_kill_after_renames();

// $CRATEMOOR_RELOCATION_SEARCH_DIRS: folders below the target volume, separated by
// ":", where the installer also looks for installed copies of relocatable bundles
// (after the standard places); empty when unset. For tests on scratch volumes.
std::vector<std::string> relocation_search_dirs();

// $CRATEMOOR_INSTALLER_SCRIPT_SECONDS: how long a Distribution's JavaScript may run in
// all, 10 seconds when unset. Throws std::runtime_error for anything but a number of
// seconds above 0 and up to 3600.
std::chrono::milliseconds installer_script_time_budget();

// The keychain folder: $CRATEMOOR_KEYCHAIN_DIR when set and not empty, otherwise the one
// `security default-keychain -s` chose, else the first `list-keychains -s` named
// (keychain_choices.h), else cratemoor/keychain under the user's data directory
// ($XDG_DATA_HOME, or ~/.local/share). Throws std::runtime_error when none of these
// variables is set.
std::string keychain_folder();

// The standard keychain folder ($CRATEMOOR_KEYCHAIN_DIR, else cratemoor/keychain under the
// user's data directory), whatever security's commands chose; "" when none of its
// variables is set.
std::string keychain_folder_or_empty();

// Where the keychains a user names (security create-keychain NAME) and the user's keychain
// choices (default-keychain, list-keychains) are kept: cratemoor/ under the user's data
// directory ($XDG_DATA_HOME, or ~/.local/share). Throws std::runtime_error when neither
// variable is set.
std::string keychain_settings_folder();

// $CRATEMOOR_KEYCHAIN_DIR when set and not empty, else "".
std::string keychain_folder_from_environment();

// Whether $CRATEMOOR_TRUST_SYSTEM_CERTS is "1": Debian's certificate store
// (/etc/ssl/certs) joins the keychain's trust anchors.
bool trust_system_certs();

// $SOURCE_DATE_EPOCH as seconds, nullopt when unset or empty; throws
// std::invalid_argument when it is not a number of seconds.
std::optional<std::int64_t> source_date_epoch();

// The RFC 3161 timestamp authority the signing tools ask: $CRATEMOOR_TIMESTAMP_URL when set
// and not empty, otherwise the one a Mac asks, http://timestamp.apple.com/ts01.
std::string timestamp_authority_url();

// $TMPDIR when set and not empty, otherwise /tmp; without a trailing "/".
std::string temp_folder();

// The keychain folder a signing tool uses: `given` (its --keychain, a path or a keychain's
// name: keychain_path()) when there is one and it is not empty, otherwise keychain_folder().
std::string keychain_folder(const std::optional<std::string>& given);

// LANG and LC_ALL, those that are set, with their values.
std::vector<std::pair<std::string, std::string>> locale_variables();

} // namespace mactools::environment
