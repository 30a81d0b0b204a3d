#include "timestamp_request.h"

#include "http_post.h"
#include "openssl_handles.h"
#include "printable_text.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ts.h>

#include <memory>
#include <stdexcept>

namespace mactools::signing {

namespace {

template <typename T, void (*Free)(T*)> using Owned = std::unique_ptr<T, crypto::Freer<T, Free>>;

// A timestamp reply holds a token and the authority's certificates: a few KiB.
constexpr std::size_t kMaxReply = 1u << 20;

[[noreturn]] void fail(const std::string& url, const std::string& what)
{
    const std::string detail = crypto::last_error();
    throw std::runtime_error("the timestamp authority " + url + " " + what
                             + (detail.empty() ? "" : " (" + detail + ")"));
}

Owned<TS_REQ, TS_REQ_free> make_request(const std::vector<std::uint8_t>& data, const std::string& url)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &digest_length, EVP_sha256(), nullptr) != 1)
        fail(url, "could not be asked: the signature cannot be hashed");
    Owned<TS_REQ, TS_REQ_free> request(TS_REQ_new());
    Owned<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free> imprint(TS_MSG_IMPRINT_new());
    Owned<X509_ALGOR, X509_ALGOR_free> algorithm(X509_ALGOR_new());
    Owned<ASN1_INTEGER, ASN1_INTEGER_free> nonce(ASN1_INTEGER_new());
    unsigned char nonce_bytes[8];
    BIGNUM* nonce_number = nullptr;
    const bool made = request && imprint && algorithm && nonce
        && X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr) == 1
        && TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()) == 1
        && TS_MSG_IMPRINT_set_msg(imprint.get(), digest, static_cast<int>(digest_length)) == 1
        && TS_REQ_set_version(request.get(), 1) == 1 && TS_REQ_set_msg_imprint(request.get(), imprint.get()) == 1
        && RAND_bytes(nonce_bytes, sizeof nonce_bytes) == 1
        && (nonce_bytes[0] &= 0x7f, nonce_number = BN_bin2bn(nonce_bytes, sizeof nonce_bytes, nullptr)) != nullptr
        && BN_to_ASN1_INTEGER(nonce_number, nonce.get()) != nullptr && TS_REQ_set_nonce(request.get(), nonce.get()) == 1
        && TS_REQ_set_cert_req(request.get(), 1) == 1;
    BN_free(nonce_number);
    if (!made)
        fail(url, "could not be asked: the request cannot be made");
    return request;
}

std::vector<std::uint8_t> der_of(TS_REQ* request, const std::string& url)
{
    unsigned char* der = nullptr;
    const int length = i2d_TS_REQ(request, &der);
    if (length <= 0)
        fail(url, "could not be asked: the request cannot be encoded");
    std::vector<std::uint8_t> bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

std::string status_text(TS_RESP* reply)
{
    TS_STATUS_INFO* info = TS_RESP_get_status_info(reply);
    const long status = info != nullptr ? ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(info)) : -1;
    switch (status) {
    case 2: return "rejection";
    case 3: return "waiting";
    case 4: return "revocation warning";
    case 5: return "revocation notification";
    default: return "status " + std::to_string(status);
    }
}

// The token of the authority's `answer` to `request`, as DER.
std::vector<std::uint8_t> token_of(const std::vector<std::uint8_t>& answer, TS_REQ* request, const std::string& url)
{
    const unsigned char* cursor = answer.data();
    Owned<TS_RESP, TS_RESP_free> reply(d2i_TS_RESP(nullptr, &cursor, static_cast<long>(answer.size())));
    if (!reply)
        fail(url, "did not answer with a timestamp reply");
    TS_STATUS_INFO* info = TS_RESP_get_status_info(reply.get());
    const long status = info != nullptr ? ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(info)) : -1;
    if (status != 0 && status != 1) // granted, grantedWithMods
        fail(url, "refused to timestamp the signature (" + status_text(reply.get()) + ")");
    PKCS7* token = TS_RESP_get_token(reply.get());
    if (token == nullptr)
        fail(url, "granted the request but sent no token");
    // The token must be for what was asked: its version, imprint and nonce. Its signature
    // and chain are judged when the package's signature is checked.
    Owned<TS_VERIFY_CTX, TS_VERIFY_CTX_free> context(TS_REQ_to_TS_VERIFY_CTX(request, nullptr));
    if (!context)
        fail(url, "sent a token that cannot be checked");
    TS_VERIFY_CTX_set_flags(context.get(), TS_VFY_VERSION | TS_VFY_IMPRINT | TS_VFY_NONCE);
    if (TS_RESP_verify_response(context.get(), reply.get()) != 1)
        fail(url, "sent a token for another request");
    unsigned char* der = nullptr;
    const int length = i2d_PKCS7(token, &der);
    if (length <= 0)
        fail(url, "sent a token that cannot be encoded");
    std::vector<std::uint8_t> bytes(der, der + length);
    OPENSSL_free(der);
    ERR_clear_error();
    return bytes;
}

// `token` judged whole for `signature` before it is written: a token whose own signature does
// not verify, or (with anchors) whose authority they do not trust, would make every later check
// refuse what was signed.
void check_whole(const std::vector<std::uint8_t>& token, const std::vector<std::uint8_t>& signature,
                 const TrustStore& trust, const std::string& url)
{
    const TimestampCheck check = check_timestamp_token(token, signature, trust);
    if (check.state == TimestampState::invalid || (check.state == TimestampState::untrusted && trust.configured()))
        throw std::runtime_error("the timestamp authority " + url
                                 + " sent a token that does not verify: " + check.problem);
}

} // namespace

TimestampAuthority rfc3161_authority(const std::string& url, std::shared_ptr<const TrustStore> trust,
                                     std::chrono::milliseconds timeout)
{
    return [url, trust, timeout](const std::vector<std::uint8_t>& data) {
        try {
            const Owned<TS_REQ, TS_REQ_free> request = make_request(data, url);
            const std::vector<std::uint8_t> answer
                = http_post(url, "application/timestamp-query", der_of(request.get(), url), timeout, kMaxReply);
            std::vector<std::uint8_t> token = token_of(answer, request.get(), url);
            check_whole(token, data, *trust, url);
            return token;
        } catch (const std::runtime_error& error) {
            // What the authority sent (a status line, say) reaches the terminal only escaped.
            throw std::runtime_error(printable(error.what()) + kTimestampAdvice);
        }
    };
}

} // namespace mactools::signing
