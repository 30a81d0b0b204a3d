#pragma once

// Signing what `codesign --sign` is given: a Mach-O file, or a bundle (an app's Contents,
// a framework's Versions/Current) whose nested code is signed first (with `deep`) or must be
// signed already, whose resources are sealed in _CodeSignature/CodeResources, and whose main
// executable is signed last with its Info.plist and that seal bound. Also what verifying and
// displaying a path needs: the same layout, read back.

#include "code_resources.h"
#include "code_verifier.h"
#include "macho_signer.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mactools::codesigning {

// A refusal with the words a Mac's codesign uses ("is already signed", "code object is not
// signed at all"), and the nested path it concerns when one does ("In subcomponent: PATH").
class CodeSigningError : public std::runtime_error {
public:
    CodeSigningError(const std::string& message, std::string subcomponent = {})
        : std::runtime_error(message), subcomponent_(std::move(subcomponent))
    {
    }
    const std::string& subcomponent() const { return subcomponent_; }

private:
    std::string subcomponent_;
};

struct BundleLayout {
    std::string root; // the bundle folder
    std::string contents; // where its resources are sealed from
    std::string info_plist;
    std::string executable; // the main executable's path
    std::string executable_relative; // relative to `contents`
    std::string code_resources; // contents/_CodeSignature/CodeResources
    std::string kind; // "app bundle", "bundle", "framework bundle"
};

// The layout of the bundle folder `path`; nullopt when it is no bundle (no Info.plist, or
// no CFBundleExecutable that exists). Throws CodeSigningError for a bundle whose Info.plist
// cannot be read.
std::optional<BundleLayout> bundle_layout(const std::string& path);

struct SigningSettings {
    CodeSigningRequest request; // identifier, team, flags, entitlements, identity, CMS
    std::string identifier_prefix; // --prefix: put before an identifier without a dot
    bool identifier_given = false; // -i: the request's identifier stands for the top code
    bool force = false; // -f: replace an existing signature
    bool deep = false; // --deep: sign nested code too
    // Called after each item is signed: its path, what it is ("app bundle with Mach-O thin
    // (arm64)") and its identifier.
    std::function<void(const std::string& path, const std::string& format, const std::string& identifier)> signed_one;
};

// Signs `path` (a file or a bundle folder). Throws CodeSigningError, FormatError, IoError.
void sign_path(const std::string& path, const SigningSettings& settings);

// Removes the signature of `path` (a file or a bundle's main executable, and its seal).
void remove_signature(const std::string& path);

// What verifying `path` found: the main executable's slices, and for a bundle the seal's
// differences and the nested code that failed.
struct PathVerification {
    std::optional<BundleLayout> bundle;
    std::vector<SliceVerification> slices;
    std::vector<std::string> resource_problems; // "file modified: …"
    std::string nested_failure; // the nested code that failed ("" when none)
    std::string nested_message;
    bool macho = true; // false: neither a Mach-O file nor a bundle
};
PathVerification verify_path(const std::string& path, const signing::TrustStore& trust, bool deep);

// The whole file at `path`, up to `limit` bytes (larger: IoError).
std::vector<std::uint8_t> read_whole_file(const std::string& path, std::size_t limit = std::size_t(1) << 31);

} // namespace mactools::codesigning
