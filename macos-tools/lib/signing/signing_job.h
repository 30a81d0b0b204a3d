#pragma once

#include "package_signer.h"
#include "signing_identity.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mactools::signing {

// Whether a signature gets a trusted timestamp, as the signing tools' --timestamp and
// --timestamp=none choose it.
enum class TimestampChoice {
    by_identity, // neither given: only for a Developer ID identity, as on a Mac
    always, // --timestamp
    never, // --timestamp=none, whatever the identity
};

// The choice of the last of "--timestamp" and "--timestamp=none" on a command line ("" when
// neither is there).
TimestampChoice timestamp_choice(const std::string& last_flag);

// The status line a signing tool prints before it asks the authority.
constexpr const char* kUsingTimestampAuthority = "Using timestamp authority for signature";

// What `pkgbuild --sign` and `productsign --sign` share: the identity found before
// any work is done, the lines they print, and the signing itself.
class SigningJob {
public:
    // Finds the identity `name` means (select_identity) in the keychain folder
    // `keychain`, judging validity against its trust anchors and, when
    // `with_system_store` is true, the system's. Throws IdentityNotFound, or
    // FormatError when the identity's key is not RSA.
    SigningJob(const std::string& name, const std::string& keychain, bool with_system_store);

    const Identity& identity() const { return identity_; }

    // --cert: embeds, after the identity's own chain, the certificate of the keychain
    // folder (or its trust/ folder) whose name is each of `names`, unless the chain
    // holds it already. Throws IdentityNotFound for a name no certificate has.
    void add_certificates(const std::vector<std::string>& names);

    // "Signing package with identity "NAME" from keychain FOLDER", then
    // "Adding certificate "NAME"" for each certificate stored with the identity.
    std::vector<std::string> status_lines() const;
    // productsign's form of them: "signing product with identity …", "adding certificate …".
    std::vector<std::string> product_status_lines() const;

    // Whether `choice` asks this identity's signature for a trusted timestamp: always,
    // never, or when its certificate carries Apple's Developer ID Installer mark.
    bool wants_timestamp(TimestampChoice choice) const;

    // The RFC 3161 authority at `url`, its tokens judged against this keychain's anchors before
    // a signature carries them (timestamp_request.h).
    TimestampAuthority timestamp_authority(const std::string& url) const;

    void sign(const std::string& input, const std::string& output, const SigningOptions& options) const
    {
        sign_package(input, output, identity_, options);
    }

private:
    std::string keychain_;
    std::shared_ptr<const TrustStore> trust_;
    Identity identity_;
};

// What pkgbuild and productbuild sign: it chooses the status lines they print.
enum class SignedArchive {
    package, // status_lines()
    product, // product_status_lines(), each starting with a capital letter
};

// How a building tool writes its output when it may sign it.
struct SignedBuild {
    std::string tool; // "pkgbuild": names the private folder
    SignedArchive archive = SignedArchive::package;
    TimestampChoice timestamp = TimestampChoice::by_identity;
    std::string timestamp_url; // the RFC 3161 authority asked (environment::timestamp_authority_url())
    std::string temp_folder; // where the unsigned archive is built (environment::temp_folder())
    SigningOptions options;
    std::function<void(const std::string& line)> status;
};

// Writes `output` with `build`, which writes the archive at the path it is given.
// Without `signing`, straight into `output`. With it, the archive is built unsigned in
// a private folder, the job's status lines go to `how.status` (led by
// kUsingTimestampAuthority when the signature is timestamped: `how.timestamp` and the
// identity decide, and `how.timestamp_url` is asked), and the archive is signed into
// `output`. Exceptions from `build` and from signing pass through; an authority that
// cannot be reached leaves no output.
void build_maybe_signed(const std::optional<SigningJob>& signing, const SignedBuild& how,
                        const std::function<void(const std::string& path)>& build, const std::string& output);

} // namespace mactools::signing
