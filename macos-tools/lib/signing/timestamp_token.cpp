#include "timestamp_token.h"

#include "format_error.h"

#include <openssl/err.h>
#include <openssl/ts.h>
#include <openssl/x509v3.h>

#include <memory>

namespace mactools::signing {

namespace {

template <typename T, void (*Free)(T*)> using Owned = std::unique_ptr<T, crypto::Freer<T, Free>>;

struct CertStackFree {
    void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};
using CertStack = std::unique_ptr<STACK_OF(X509), CertStackFree>;

// The token's DER as the signer carries it; nullptr when it carries none.
const ASN1_STRING* token_attribute(CMS_SignerInfo* signer)
{
    const int index = CMS_unsigned_get_attr_by_NID(signer, NID_id_smime_aa_timeStampToken, -1);
    if (index < 0)
        return nullptr;
    X509_ATTRIBUTE* attribute = CMS_unsigned_get_attr(signer, index);
    ASN1_TYPE* value = attribute != nullptr ? X509_ATTRIBUTE_get0_type(attribute, 0) : nullptr;
    if (value == nullptr || value->type != V_ASN1_SEQUENCE)
        return nullptr;
    return value->value.sequence;
}

// Whether libcrypto's token check passes with `flags`, over `signature` (the signer's
// signature value), with `store` as its anchors (owned by the caller; nullptr when the flags
// need none) and `certificate` as the authority's certificate when it is not in the token.
bool token_verifies(PKCS7* token, const std::vector<std::uint8_t>& signature, int flags, X509_STORE* store,
                    X509* certificate)
{
    Owned<TS_VERIFY_CTX, TS_VERIFY_CTX_free> context(TS_VERIFY_CTX_new());
    if (!context)
        return false;
    // The context frees what it is given: a reference of its own to the store, the data and the certificates.
    if (store != nullptr) {
        X509_STORE_up_ref(store);
        TS_VERIFY_CTX_set_store(context.get(), store);
    }
    if (certificate != nullptr) {
        STACK_OF(X509)* certs = sk_X509_new_null();
        if (certs == nullptr || sk_X509_push(certs, certificate) <= 0) {
            sk_X509_free(certs);
            return false;
        }
        X509_up_ref(certificate);
        TS_VERIFY_CTX_set_certs(context.get(), certs);
    }
    TS_VERIFY_CTX_set_data(context.get(), BIO_new_mem_buf(signature.data(), static_cast<int>(signature.size())));
    TS_VERIFY_CTX_set_flags(context.get(), flags);
    const bool ok = TS_RESP_verify_token(context.get(), token) == 1;
    ERR_clear_error();
    return ok;
}

// The certificate the token says signed it: among those it carries, else, for a token that
// carries none (asked for without certReq), among the anchors.
X509* authority_certificate(PKCS7* token, const TrustStore& trust, CertStack& anchors)
{
    STACK_OF(X509)* found = PKCS7_get0_signers(token, nullptr, 0);
    if (found == nullptr && sk_X509_num(token->d.sign->cert) <= 0) {
        ERR_clear_error();
        anchors.reset(X509_STORE_get1_all_certs(trust.store()));
        found = PKCS7_get0_signers(token, anchors.get(), 0);
    }
    X509* certificate = found != nullptr && sk_X509_num(found) == 1 ? sk_X509_value(found, 0) : nullptr;
    sk_X509_free(found);
    ERR_clear_error();
    return certificate;
}

TimestampCheck invalid(std::string problem)
{
    TimestampCheck check;
    check.state = TimestampState::invalid;
    check.problem = std::move(problem);
    return check;
}

} // namespace

TimestampCheck check_timestamp(CMS_SignerInfo* signer, const TrustStore& trust)
{
    const int index = CMS_unsigned_get_attr_by_NID(signer, NID_id_smime_aa_timeStampToken, -1);
    if (index < 0)
        return {};
    // A second token, or a second value, could pass one off while another is judged.
    X509_ATTRIBUTE* attribute = CMS_unsigned_get_attr(signer, index);
    if (CMS_unsigned_get_attr_by_NID(signer, NID_id_smime_aa_timeStampToken, index) >= 0 || attribute == nullptr
        || X509_ATTRIBUTE_count(attribute) != 1)
        return invalid("the signature does not carry exactly one timestamp token");
    const ASN1_STRING* der = token_attribute(signer);
    const ASN1_OCTET_STRING* signature = CMS_SignerInfo_get0_signature(signer);
    if (der == nullptr || signature == nullptr)
        return invalid("the timestamp token cannot be read");
    return check_timestamp_token(
        std::vector<std::uint8_t>(ASN1_STRING_get0_data(der), ASN1_STRING_get0_data(der) + ASN1_STRING_length(der)),
        std::vector<std::uint8_t>(signature->data, signature->data + signature->length), trust);
}

TimestampCheck check_timestamp_token(const std::vector<std::uint8_t>& der, const std::vector<std::uint8_t>& signature,
                                     const TrustStore& trust)
{
    const unsigned char* cursor = der.data();
    const unsigned char* end = cursor + der.size();
    Owned<PKCS7, PKCS7_free> token(d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size())));
    Owned<TS_TST_INFO, TS_TST_INFO_free> info(token && cursor == end ? PKCS7_to_TS_TST_INFO(token.get()) : nullptr);
    std::tm broken{};
    if (!info || TS_TST_INFO_get_version(info.get()) != 1
        || ASN1_TIME_to_tm(TS_TST_INFO_get_time(info.get()), &broken) != 1) {
        ERR_clear_error();
        return invalid("the timestamp token cannot be read");
    }
    if (!token_verifies(token.get(), signature, TS_VFY_DATA, nullptr, nullptr))
        return invalid("the timestamp token is not over this signature");

    TimestampCheck check;
    check.state = TimestampState::untrusted;
    check.time = ::timegm(&broken);
    CertStack anchors;
    X509* authority = authority_certificate(token.get(), trust, anchors);
    if (authority == nullptr) {
        // Certificates without the one that signed is no token an authority sends.
        if (sk_X509_num(token->d.sign->cert) > 0)
            return invalid("the timestamp token's own signature does not verify");
        check.problem = "the timestamp token does not carry its authority's certificate";
        return check;
    }
    // Intact: signed with the certificate it names, taken here as its own anchor whatever its
    // dates and issuer, so that only the token's bytes are judged.
    {
        Owned<X509_STORE, X509_STORE_free> itself(X509_STORE_new());
        if (!itself || X509_STORE_add_cert(itself.get(), authority) != 1)
            return invalid("out of memory");
        X509_STORE_set_flags(itself.get(),
                             X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME | X509_V_FLAG_IGNORE_CRITICAL);
        if (!token_verifies(token.get(), signature, TS_VFY_SIGNATURE, itself.get(), authority))
            return invalid("the timestamp token's own signature does not verify");
    }
    // Trusted: the authority's chain judged at the moment the token states, as a Mac judges it.
    // An authority's certificate lives a few weeks; what it signed while valid stays signed.
    std::vector<crypto::SharedX509> carried;
    for (int i = 0; i < sk_X509_num(token->d.sign->cert); ++i) {
        X509* cert = sk_X509_value(token->d.sign->cert, i);
        if (X509_cmp(cert, authority) == 0)
            continue;
        X509_up_ref(cert);
        carried.push_back(crypto::share(crypto::X509Ptr(cert)));
    }
    const ChainEvaluation chain = trust.evaluate_chain(authority, carried, *check.time, X509_PURPOSE_TIMESTAMP_SIGN);
    switch (chain.trust) {
    case ChainTrust::trusted: check.state = TimestampState::verified; break;
    case ChainTrust::expired:
    case ChainTrust::not_yet_valid:
        check.problem = "the timestamp authority's certificate was not valid at the time the token states ("
            + utc_text(*check.time) + ")";
        break;
    case ChainTrust::untrusted:
        check.problem = "the timestamp authority's certificate does not chain to a trust anchor fit for timestamping";
        break;
    }
    return check;
}

bool has_timestamp_token(CMS_SignerInfo* signer)
{
    return token_attribute(signer) != nullptr;
}

void add_timestamp_token(CMS_SignerInfo* signer, const std::vector<std::uint8_t>& token)
{
    if (token.empty()
        || CMS_unsigned_add1_attr_by_NID(signer, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE, token.data(),
                                         static_cast<int>(token.size()))
            != 1)
        throw FormatError("cannot add the timestamp to the CMS signature: " + crypto::last_error());
}

std::string utc_text(std::time_t time)
{
    std::tm broken{};
    ::gmtime_r(&time, &broken);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &broken);
    return text;
}

} // namespace mactools::signing
