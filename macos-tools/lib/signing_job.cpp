#include "signing_job.h"

#include "certificate_info.h"
#include "format_error.h"
#include "keychain.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace mactools::signing {

SigningJob::SigningJob(const std::string& name, const std::string& keychain)
    : keychain_(keychain.empty() ? default_keychain_folder() : keychain)
{
    const std::vector<Identity> identities = read_identities(keychain_, TrustStore::for_keychain(keychain_));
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

std::optional<std::int64_t> source_date_epoch()
{
    const char* text = std::getenv("SOURCE_DATE_EPOCH");
    if (!text || !*text)
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 0)
        throw std::invalid_argument("SOURCE_DATE_EPOCH \"" + std::string(text) + "\" is not a number of seconds");
    return value;
}

} // namespace mactools::signing
