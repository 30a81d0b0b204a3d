#include "signing_job.h"

#include "certificate_info.h"
#include "format_error.h"
#include "keychain.h"
#include "posix_file.h"
#include "timestamp_request.h"

#include <algorithm>
#include <cctype>

namespace mactools::signing {

SigningJob::SigningJob(const std::string& name, const std::string& keychain, bool with_system_store)
    : keychain_(keychain),
      trust_(std::make_shared<const TrustStore>(TrustStore::for_keychain(keychain_, with_system_store)))
{
    const std::vector<Identity> identities = read_identities(keychain_, *trust_);
    identity_ = select_identity(identities, name);
    if (EVP_PKEY_get_base_id(identity_.key.get()) != EVP_PKEY_RSA)
        throw FormatError("the key of \"" + identity_.summary.name
                          + "\" is not an RSA key; flat packages are signed with RSA keys");
}

namespace {

// "<signing> with identity "NAME" from keychain FOLDER", then "<adding> "NAME"" for
// each certificate stored with the identity.
std::vector<std::string> identity_lines(const Identity& identity, const std::string& keychain,
                                        const std::string& signing, const std::string& adding)
{
    std::vector<std::string> lines{signing + " with identity \"" + identity.summary.name + "\" from keychain "
                                   + keychain};
    for (const crypto::SharedX509& cert : identity.chain)
        lines.push_back(adding + " \"" + crypto::display_name(cert.get()).value_or("?") + "\"");
    return lines;
}

// "Signing product with identity …", as productbuild prints productsign's lines.
std::string capitalized(std::string line)
{
    if (!line.empty())
        line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
    return line;
}

} // namespace

void SigningJob::add_certificates(const std::vector<std::string>& names)
{
    if (names.empty())
        return;
    std::vector<crypto::SharedX509> found = read_keychain_certificates(keychain_);
    const std::vector<crypto::SharedX509> anchors = read_keychain_certificates(keychain_ + "/trust");
    found.insert(found.end(), anchors.begin(), anchors.end());
    for (const std::string& name : names) {
        const auto match = std::find_if(found.begin(), found.end(), [&](const crypto::SharedX509& cert) {
            return crypto::display_name(cert.get()) == name;
        });
        if (match == found.end())
            throw IdentityNotFound("Could not find certificate \u201c" + name + "\u201d in keychain " + keychain_
                                   + ".");
        const auto same = [&](const crypto::SharedX509& cert) { return X509_cmp(cert.get(), match->get()) == 0; };
        if (X509_cmp(identity_.certificate.get(), match->get()) != 0
            && std::none_of(identity_.chain.begin(), identity_.chain.end(), same))
            identity_.chain.push_back(*match);
    }
}

TimestampAuthority SigningJob::timestamp_authority(const std::string& url) const
{
    return rfc3161_authority(url, trust_);
}

TimestampChoice timestamp_choice(const std::string& last_flag)
{
    if (last_flag == "--timestamp")
        return TimestampChoice::always;
    if (last_flag == "--timestamp=none")
        return TimestampChoice::never;
    return TimestampChoice::by_identity;
}

bool SigningJob::wants_timestamp(TimestampChoice choice) const
{
    switch (choice) {
    case TimestampChoice::always: return true;
    case TimestampChoice::never: return false;
    case TimestampChoice::by_identity: break;
    }
    return crypto::has_developer_id_installer_mark(identity_.certificate.get());
}

std::vector<std::string> SigningJob::status_lines() const
{
    return identity_lines(identity_, keychain_, "Signing package", "Adding certificate");
}

std::vector<std::string> SigningJob::product_status_lines() const
{
    return identity_lines(identity_, keychain_, "signing product", "adding certificate");
}

void build_maybe_signed(const std::optional<SigningJob>& signing, const SignedBuild& how,
                        const std::function<void(const std::string& path)>& build, const std::string& output)
{
    if (!signing) {
        build(output);
        return;
    }
    // Built unsigned in a private folder, then signed into place as productsign does.
    const TempDirectory scratch(how.temp_folder, how.tool + "-sign");
    const std::string unsigned_archive = scratch.path() + "/unsigned.pkg";
    build(unsigned_archive);
    SigningOptions options = how.options;
    if (signing->wants_timestamp(how.timestamp)) {
        how.status(kUsingTimestampAuthority);
        options.timestamp = signing->timestamp_authority(how.timestamp_url);
    }
    if (how.archive == SignedArchive::product) {
        for (const std::string& line : signing->product_status_lines())
            how.status(capitalized(line));
    } else {
        for (const std::string& line : signing->status_lines())
            how.status(line);
    }
    signing->sign(unsigned_archive, output, options);
}

} // namespace mactools::signing
