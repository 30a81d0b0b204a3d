#include "signature_check.h"

#include "certificate_info.h"
#include "format_error.h"
#include "signer_classification.h"
#include "timestamp_token.h"
#include "xar_archive.h"

#include <openssl/err.h>
#include <openssl/rsa.h>

#include <cstring>

namespace mactools::signing {

namespace {

// Room a signature slot may take: RSA keys up to 16384 bits, a CMS signature with
// a long chain and a timestamp.
constexpr std::size_t kMaxRsaSlot = 2048;
constexpr std::size_t kMaxCmsSlot = 1024 * 1024;

const xar::SignatureRef* find_signature(const xar::Toc& toc, const std::string& element)
{
    for (const xar::SignatureRef& signature : toc.signatures)
        if (signature.element == element)
            return &signature;
    return nullptr;
}

std::vector<crypto::SharedX509> parse_chain(const xar::SignatureRef& signature)
{
    std::vector<crypto::SharedX509> chain;
    for (const std::vector<std::uint8_t>& der : signature.certificates) {
        crypto::X509Ptr cert = crypto::from_der(der.data(), der.size());
        if (!cert)
            throw FormatError("a certificate of the <" + signature.element + "> is not an X.509 certificate");
        chain.push_back(crypto::share(std::move(cert)));
    }
    if (chain.empty())
        throw FormatError("the <" + signature.element + "> lists no certificate");
    return chain;
}

bool rsa_verifies(X509* leaf, const std::vector<std::uint8_t>& signature, const std::vector<std::uint8_t>& checksum)
{
    EVP_PKEY* key = X509_get0_pubkey(leaf);
    if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA)
        return false;
    crypto::KeyCtxPtr context(EVP_PKEY_CTX_new(key, nullptr));
    const bool ok = context && EVP_PKEY_verify_init(context.get()) == 1
        && EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) == 1
        && EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha1()) == 1
        && EVP_PKEY_verify(context.get(), signature.data(), signature.size(), checksum.data(), checksum.size()) == 1;
    ERR_clear_error();
    return ok;
}

// The CMS signature read from its slot, and what is wrong with it: "" when the bytes
// (zero-padded DER) verify over `checksum` with `leaf` as their only signer.
struct CmsCheck {
    crypto::CmsPtr cms;
    std::string problem;
};

CmsCheck check_cms(X509* leaf, const std::vector<std::uint8_t>& slot, const std::vector<std::uint8_t>& checksum)
{
    CmsCheck check;
    const unsigned char* cursor = slot.data();
    check.cms.reset(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(slot.size())));
    if (!check.cms) {
        ERR_clear_error();
        check.problem = "the CMS signature cannot be read";
        return check;
    }
    for (const unsigned char* rest = cursor; rest < slot.data() + slot.size(); ++rest)
        if (*rest != 0) {
            check.problem = "the CMS signature's slot holds bytes after it";
            return check;
        }
    // libcrypto 3.0's CMS_verify copies a memory BIO given as the detached content and loses
    // the copy when the signature's content cannot be set up (a SignedData whose digest
    // algorithm it does not know, say); behind a buffering BIO the content is read where it is.
    crypto::BioPtr content(BIO_new(BIO_f_buffer()));
    BIO* checksum_bytes = BIO_new_mem_buf(checksum.data(), static_cast<int>(checksum.size()));
    if (!content || checksum_bytes == nullptr) {
        BIO_free(checksum_bytes);
        check.problem = "out of memory";
        return check;
    }
    BIO_push(content.get(), checksum_bytes);
    STACK_OF(X509)* leaf_only = sk_X509_new_null();
    sk_X509_push(leaf_only, leaf);
    // The chain is judged on its own below; here only the signature and its signer.
    const int verified = CMS_verify(check.cms.get(), leaf_only, nullptr, content.get(), nullptr,
                                    CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY | CMS_DETACHED);
    if (verified != 1) {
        check.problem = "the CMS signature does not verify over the TOC checksum";
    } else {
        STACK_OF(X509)* signers = CMS_get0_signers(check.cms.get());
        if (sk_X509_num(signers) != 1 || X509_cmp(sk_X509_value(signers, 0), leaf) != 0)
            check.problem = "the CMS signature is not made by the package's signing certificate";
        sk_X509_free(signers);
    }
    sk_X509_free(leaf_only);
    ERR_clear_error();
    return check;
}

// The timestamp token of the CMS signature's one signer (CMS_verify has checked there is one).
TimestampCheck cms_timestamp(CMS_ContentInfo* cms, const TrustStore& trust)
{
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    if (sk_CMS_SignerInfo_num(signers) != 1)
        return {};
    return check_timestamp(sk_CMS_SignerInfo_value(signers, 0), trust);
}

// A certificate's name on one line of its own: control characters become '?'.
std::string printable_name(X509* cert)
{
    std::string name = crypto::display_name(cert).value_or("?");
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return name;
}

// The ticket stapled behind the heap, judged for the package's TOC checksum.
NotarizationCheck stapled_notarization(const xar::Archive& archive, const TrustStore& trust)
{
    std::optional<std::vector<std::uint8_t>> ticket;
    try {
        ticket = stapled_ticket(archive);
    } catch (const FormatError& error) {
        return {NotarizationState::invalid, error.what()};
    }
    if (!ticket)
        return {};
    return check_ticket(*ticket, ticket_hash_type(archive.toc().checksum_style), archive.toc_checksum(), trust);
}

SignatureReport invalid(std::string problem, SignatureReport report)
{
    report.status = SignatureStatus::invalid;
    report.problem = std::move(problem);
    return report;
}

} // namespace

SignatureReport check_package_signature(const std::string& path, const TrustStore& trust)
{
    std::optional<xar::Archive> archive;
    try {
        archive.emplace(path);
    } catch (const xar::TocChecksumMismatch&) {
        SignatureReport report;
        report.status = SignatureStatus::damaged;
        return report;
    }
    return check_package_signature(*archive, trust);
}

SignatureReport check_package_signature(const xar::Archive& opened, const TrustStore& trust)
{
    SignatureReport report;
    const xar::Archive* archive = &opened;
    const xar::Toc& toc = archive->toc();
    if (!toc.has_signature && !toc.has_x_signature)
        return report;
    const xar::SignatureRef* rsa = find_signature(toc, "signature");
    const xar::SignatureRef* cms = find_signature(toc, "x-signature");
    if (rsa == nullptr)
        return invalid("the package has no RSA signature with a place in the heap", report);

    const std::vector<crypto::SharedX509> stored = parse_chain(*rsa);
    report.chain = listed_chain(stored);
    X509* leaf = stored.front().get();
    report.developer_id_installer_leaf = crypto::has_developer_id_installer_mark(leaf);
    const std::vector<std::uint8_t>& checksum = archive->toc_checksum();

    const std::vector<std::uint8_t> rsa_bytes
        = archive->read_heap(rsa->offset, rsa->size, kMaxRsaSlot, "the RSA signature");
    if (!rsa_verifies(leaf, rsa_bytes, checksum))
        return invalid("the RSA signature does not match the TOC with the signing certificate's key", report);
    TimestampCheck timestamp;
    if (cms != nullptr) {
        if (X509_cmp(parse_chain(*cms).front().get(), leaf) != 0)
            return invalid("the RSA and CMS signatures name different signing certificates", report);
        const std::vector<std::uint8_t> cms_bytes
            = archive->read_heap(cms->offset, cms->size, kMaxCmsSlot, "the CMS signature");
        const CmsCheck check = check_cms(leaf, cms_bytes, checksum);
        if (!check.problem.empty())
            return invalid(check.problem, report);
        timestamp = cms_timestamp(check.cms.get(), trust);
    }
    // A token changed after it was issued, or issued for other bytes, is a changed signature.
    // A Mac's transcripts show no wording for this case; the status names the timestamp as the
    // part that fails, like the other parts of an invalid signature.
    if (timestamp.state == TimestampState::invalid)
        return invalid(timestamp.problem, report);
    report.timestamp_state = timestamp.state;
    // A token that is intact but from an authority nobody trusts is not shown and counts for nothing.
    std::optional<std::time_t> stamped;
    if (timestamp.state == TimestampState::verified) {
        stamped = timestamp.time;
        report.timestamp = utc_text(*stamped);
    }

    const std::vector<crypto::SharedX509> intermediates(stored.begin() + 1, stored.end());
    ChainEvaluation evaluation = trust.evaluate_chain(leaf, intermediates);
    // A certificate valid when the timestamp authority vouched for the signature keeps it good.
    if (stamped && evaluation.trust == ChainTrust::expired)
        if (ChainEvaluation then = trust.evaluate_chain(leaf, intermediates, *stamped);
            then.trust == ChainTrust::trusted)
            evaluation = std::move(then);
    if (!evaluation.chain.empty())
        report.chain = listed_chain(evaluation.chain);
    report.status = classify_signer(evaluation, leaf, trust.apple_roots());
    report.notarization = stapled_notarization(*archive, trust);
    return report;
}

std::vector<ChainCertificate> listed_chain(const std::vector<crypto::SharedX509>& chain)
{
    std::vector<ChainCertificate> listed;
    for (const crypto::SharedX509& cert : chain)
        listed.push_back(
            {printable_name(cert.get()), crypto::expiry_text(cert.get()), crypto::sha256_fingerprint(cert.get())});
    return listed;
}

bool is_trusted(SignatureStatus status)
{
    return status == SignatureStatus::trusted || status == SignatureStatus::developer_id
        || status == SignatureStatus::apple_software;
}

std::string status_text(const SignatureReport& report)
{
    switch (report.status) {
    case SignatureStatus::none: return "no signature";
    case SignatureStatus::damaged: return "package is invalid (checksum did not verify)";
    case SignatureStatus::invalid: return "signature is invalid (" + report.problem + ")";
    case SignatureStatus::untrusted: return "signed by untrusted certificate";
    case SignatureStatus::expired: return "signed by a certificate that has since expired";
    case SignatureStatus::trusted: return "signed by a certificate trusted by this system";
    case SignatureStatus::developer_id: return "signed by a developer certificate issued by Apple for distribution";
    case SignatureStatus::apple_software: return "signed Apple Software";
    }
    return {};
}

std::string format_signature_report(const std::string& name, const SignatureReport& report)
{
    std::string text = "Package \"" + name + "\":\n   Status: " + status_text(report) + "\n";
    if (report.chain.empty() || report.status == SignatureStatus::none || report.status == SignatureStatus::damaged)
        return text;
    if (std::string notarization = notarization_text(report.notarization); !notarization.empty()) {
        for (char& c : notarization)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                c = '?';
        text += "   Notarization: " + notarization + "\n";
    }
    if (!report.timestamp.empty())
        text += "   Signed with a trusted timestamp on: " + report.timestamp + "\n";
    text += "   Certificate Chain:\n";
    static const char kHex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < report.chain.size(); ++i) {
        const ChainCertificate& cert = report.chain[i];
        text += "    " + std::to_string(i + 1) + ". " + cert.name + "\n";
        text += "       Expires: " + cert.expires + "\n";
        text += "       SHA256 Fingerprint:\n";
        for (std::size_t row = 0; row < cert.sha256.size(); row += 22) {
            text += "          ";
            for (std::size_t j = row; j < std::min(row + 22, cert.sha256.size()); ++j) {
                text += ' ';
                text += kHex[cert.sha256[j] >> 4];
                text += kHex[cert.sha256[j] & 0x0f];
            }
            text += "\n";
        }
        if (i + 1 < report.chain.size())
            text += "       " + std::string(72, '-') + "\n";
    }
    return text;
}

} // namespace mactools::signing
