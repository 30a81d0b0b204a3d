#include "trust_store.h"

#include "certificate_info.h"
#include "format_error.h"
#include "posix_file.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace mactools::signing {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxAnchorFile = 4 * 1024 * 1024;

// Every certificate of an anchor file, PEM or DER.
std::vector<crypto::X509Ptr> read_anchor_file(const fs::path& file)
{
    std::string bytes;
    try {
        bytes = read_small_file(file.string(), kMaxAnchorFile);
    } catch (const IoError&) {
        return {};
    }
    if (bytes.find("-----BEGIN") != std::string::npos)
        return crypto::read_pem(bytes).certificates;
    std::vector<crypto::X509Ptr> certs;
    if (crypto::X509Ptr cert = crypto::from_der(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
        certs.push_back(std::move(cert));
    return certs;
}

// Accepts what libcrypto calls an unhandled critical extension when every critical
// extension it does not know is one of Apple's: Developer ID certificates mark their
// type that way.
int accept_apple_critical_extensions(int ok, X509_STORE_CTX* context)
{
    if (ok || X509_STORE_CTX_get_error(context) != X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION)
        return ok;
    X509* cert = X509_STORE_CTX_get_current_cert(context);
    if (cert == nullptr)
        return ok;
    for (int i = 0; i < X509_get_ext_count(cert); ++i) {
        X509_EXTENSION* extension = X509_get_ext(cert, i);
        if (X509_EXTENSION_get_critical(extension) && !X509_supported_extension(extension)
            && !crypto::is_apple_extension(extension))
            return ok;
    }
    X509_STORE_CTX_set_error(context, X509_V_OK);
    return 1;
}

} // namespace

TrustStore TrustStore::for_keychain(const std::string& keychain, bool with_system)
{
    return TrustStore(keychain + "/trust", with_system);
}

TrustStore::TrustStore(const std::string& folder, bool with_system) : store_(X509_STORE_new())
{
    if (!store_)
        throw FormatError("cannot create a certificate store: " + crypto::last_error());
    X509_STORE_set_verify_cb(store_.get(), accept_apple_critical_extensions);
    std::error_code error;
    if (fs::is_directory(folder, error)) {
        configured_ = true;
        std::vector<fs::path> files;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            if (it->is_regular_file(error))
                files.push_back(it->path());
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files)
            for (const crypto::X509Ptr& cert : read_anchor_file(file))
                X509_STORE_add_cert(store_.get(), cert.get()); // a duplicate is not an error worth stopping for
    }
    if (with_system) {
        configured_ = true;
        X509_STORE_load_path(store_.get(), "/etc/ssl/certs");
    }
    ERR_clear_error();
}

ChainTrust TrustStore::evaluate(X509* leaf, const std::vector<crypto::SharedX509>& intermediates) const
{
    return evaluate_chain(leaf, intermediates).trust;
}

std::time_t TrustStore::now() const
{
    return clock_ ? *clock_ : std::time(nullptr);
}

ChainEvaluation TrustStore::evaluate_chain(X509* leaf, const std::vector<crypto::SharedX509>& intermediates,
                                           std::optional<std::time_t> at, int purpose) const
{
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    for (const crypto::SharedX509& cert : intermediates)
        sk_X509_push(untrusted, cert.get());
    crypto::StoreCtxPtr context(X509_STORE_CTX_new());
    ChainEvaluation result;
    if (context && X509_STORE_CTX_init(context.get(), store_.get(), leaf, untrusted) == 1) {
        X509_STORE_CTX_set_time(context.get(), 0, at ? *at : now());
        if (purpose != 0)
            X509_STORE_CTX_set_purpose(context.get(), purpose);
        if (X509_verify_cert(context.get()) == 1) {
            result.trust = ChainTrust::trusted;
        } else {
            switch (X509_STORE_CTX_get_error(context.get())) {
            case X509_V_ERR_CERT_HAS_EXPIRED: result.trust = ChainTrust::expired; break;
            case X509_V_ERR_CERT_NOT_YET_VALID: result.trust = ChainTrust::not_yet_valid; break;
            default: result.trust = ChainTrust::untrusted; break;
            }
        }
        // Validity periods are judged once the chain is built, so an expired chain is whole.
        if (result.trust != ChainTrust::untrusted)
            if (STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(context.get()))
                for (int i = 0; i < sk_X509_num(built); ++i) {
                    X509* cert = sk_X509_value(built, i);
                    X509_up_ref(cert);
                    result.chain.push_back(crypto::share(crypto::X509Ptr(cert)));
                }
    }
    sk_X509_free(untrusted);
    ERR_clear_error();
    return result;
}

} // namespace mactools::signing
