#include "signing_job.h"

#include "certificate_info.h"
#include "format_error.h"
#include "keychain.h"
#include "posix_file.h"

#include <cctype>
#include <cstdio>

namespace mactools::signing {

SigningJob::SigningJob(const std::string& name, const std::string& keychain, bool with_system_store)
    : keychain_(keychain)
{
    const std::vector<Identity> identities
        = read_identities(keychain_, TrustStore::for_keychain(keychain_, with_system_store));
    identity_ = select_identity(identities, name);
    if (EVP_PKEY_get_base_id(identity_.key.get()) != EVP_PKEY_RSA)
        throw FormatError("the key of \"" + identity_.summary.name
                          + "\" is not an RSA key; flat packages are signed with RSA keys");
}

std::vector<std::string> SigningJob::status_lines() const
{
    std::vector<std::string> lines{"Signing package with identity \"" + identity_.summary.name + "\" from keychain "
                                   + keychain_};
    for (const crypto::SharedX509& cert : identity_.chain)
        lines.push_back("Adding certificate \"" + crypto::display_name(cert.get()).value_or("?") + "\"");
    return lines;
}

std::vector<std::string> SigningJob::product_status_lines() const
{
    std::vector<std::string> lines{"signing product with identity \"" + identity_.summary.name + "\" from keychain "
                                   + keychain_};
    for (const crypto::SharedX509& cert : identity_.chain)
        lines.push_back("adding certificate \"" + crypto::display_name(cert.get()).value_or("?") + "\"");
    return lines;
}

namespace {

std::string capitalized(std::string line)
{
    if (!line.empty())
        line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
    return line;
}

} // namespace

void build_maybe_signed(const std::optional<SigningJob>& signing, const SignedBuild& how,
                        const std::function<void(const std::string& path)>& build, const std::string& output)
{
    if (!signing) {
        build(output);
        return;
    }
    // Built unsigned in a private folder, then signed into place as productsign does.
    const TempDirectory scratch(how.tool + "-sign");
    const std::string unsigned_archive = scratch.path() + "/unsigned.pkg";
    build(unsigned_archive);
    if (how.archive == SignedArchive::product) {
        for (const std::string& line : signing->product_status_lines())
            how.status(capitalized(line));
    } else {
        for (const std::string& line : signing->status_lines())
            how.status(line);
    }
    signing->sign(unsigned_archive, output, how.options);
    if (!how.timestamp_none)
        std::fprintf(stderr, "%s: %s\n", how.tool.c_str(), kNoTimestampWarning);
}

} // namespace mactools::signing
