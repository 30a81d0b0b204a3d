#pragma once

#include <optional>
#include <string>
#include <vector>

// The keychains a user names and chooses with security's keychain commands, kept under
// keychain_settings_folder() (tool_environment.h): named keychains in keychains/<name>, the
// default keychain in default-keychain, the search list in keychain-search-list (one
// folder a line). The signing tools take their keychain from here (keychain_folder()).
namespace mactools::environment {

// The folder a keychain argument names: a path when it holds a '/', else (as a Mac keeps a
// bare name among the user's keychains) keychains/<name> under the settings folder.
std::string keychain_path(const std::string& keychain);

// The choices `security default-keychain -s` and `list-keychains -s` recorded; nothing /
// empty when never made (or unset).
std::optional<std::string> default_keychain();
std::vector<std::string> keychain_search_list();

// Records them (the settings folder made, 0700; each file replaced whole). "" unsets the
// default. Throws std::runtime_error when they cannot be written, or a path holds a line
// break.
void set_default_keychain(const std::string& folder);
void set_keychain_search_list(const std::vector<std::string>& folders);

} // namespace mactools::environment
