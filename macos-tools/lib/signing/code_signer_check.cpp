#include "code_signer_check.h"

#include "certificate_info.h"
#include "openssl_handles.h"
#include "signer_classification.h"

#include <openssl/err.h>

namespace mactools::signing {

namespace {

struct CertStackFree {
    void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};
using CertStack = std::unique_ptr<STACK_OF(X509), CertStackFree>;

} // namespace

CodeSignerCheck check_code_signer(const std::vector<std::uint8_t>& cms, const std::vector<std::uint8_t>& code_directory,
                                  const TrustStore& trust)
{
    CodeSignerCheck result;
    const unsigned char* cursor = cms.data();
    crypto::CmsPtr content(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(cms.size())));
    if (!content) {
        ERR_clear_error();
        result.problem = "the CMS signature cannot be read";
        return result;
    }
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(content.get());
    if (signers == nullptr || sk_CMS_SignerInfo_num(signers) != 1) {
        ERR_clear_error();
        result.problem = "the CMS signature does not have exactly one signer";
        return result;
    }
    // libcrypto 3.0's CMS_verify copies a memory BIO and loses the copy when the signature's
    // content cannot be set up; behind a buffering BIO the content is read where it is.
    crypto::BioPtr signed_bytes(BIO_new(BIO_f_buffer()));
    if (!signed_bytes) {
        result.problem = "out of memory";
        return result;
    }
    BIO_push(signed_bytes.get(), BIO_new_mem_buf(code_directory.data(), static_cast<int>(code_directory.size())));
    // The chain is judged on its own below; here only the signature over the code directory.
    if (CMS_verify(content.get(), nullptr, nullptr, signed_bytes.get(), nullptr,
                   CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY | CMS_DETACHED)
        != 1) {
        ERR_clear_error();
        result.problem = "the CMS signature does not verify over the code directory";
        return result;
    }
    CertStack signer_certs(CMS_get0_signers(content.get()));
    // CMS_get0_signers hands out references it does not own: take one of our own.
    if (signer_certs)
        for (int i = 0; i < sk_X509_num(signer_certs.get()); ++i)
            X509_up_ref(sk_X509_value(signer_certs.get(), i));
    if (!signer_certs || sk_X509_num(signer_certs.get()) != 1) {
        ERR_clear_error();
        result.problem = "the CMS signature names no signing certificate";
        return result;
    }
    X509* leaf = sk_X509_value(signer_certs.get(), 0);
    result.signer_name = crypto::display_name(leaf).value_or("");

    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(signers, 0);
    result.timestamp = check_timestamp(signer, trust);
    if (result.timestamp.state == TimestampState::invalid) {
        result.problem = result.timestamp.problem;
        return result;
    }
    std::vector<crypto::SharedX509> intermediates;
    CertStack all(CMS_get1_certs(content.get()));
    for (int i = 0; all && i < sk_X509_num(all.get()); ++i) {
        X509* cert = sk_X509_value(all.get(), i);
        if (X509_cmp(cert, leaf) == 0)
            continue;
        X509_up_ref(cert);
        intermediates.push_back(crypto::share(crypto::X509Ptr(cert)));
    }
    const std::string who = result.signer_name.empty() ? "its certificate" : "\"" + result.signer_name + "\"";
    const auto judged_problem = [&](const ChainEvaluation& evaluation) -> std::string {
        if (!allows_code_signing(leaf))
            return who + " may not sign code (its key usage)";
        switch (evaluation.trust) {
        case ChainTrust::expired: return "the chain of " + who + " has expired";
        case ChainTrust::not_yet_valid: return "the chain of " + who + " is not valid yet";
        case ChainTrust::untrusted: return "the chain of " + who + " ends in no trusted anchor";
        case ChainTrust::trusted: break;
        }
        const crypto::SharedX509& root = evaluation.chain.back();
        if (!is_one_of_roots(root.get(), trust.apple_roots()))
            return "the chain of " + who + " ends in \"" + crypto::display_name(root.get()).value_or("?")
                + "\", which is not one of Apple's roots";
        if (!has_developer_id_mark(leaf, DeveloperIdKind::application))
            return who + " is not a Developer ID Application certificate";
        return who + " was not issued by Apple's Developer ID certification authority";
    };
    ChainEvaluation evaluation = trust.evaluate_chain(leaf, intermediates);
    // A certificate valid when the timestamp authority vouched for the signature keeps it good.
    if (result.timestamp.state == TimestampState::verified) {
        result.timestamp_text = utc_text(*result.timestamp.time);
        if (evaluation.trust == ChainTrust::expired)
            if (ChainEvaluation then = trust.evaluate_chain(leaf, intermediates, *result.timestamp.time);
                then.trust == ChainTrust::trusted)
                evaluation = std::move(then);
    }
    result.status = classify_signer(evaluation, leaf, trust.apple_roots(), DeveloperIdKind::application);
    X509_up_ref(leaf);
    std::vector<crypto::SharedX509> carried{crypto::share(crypto::X509Ptr(leaf))};
    carried.insert(carried.end(), intermediates.begin(), intermediates.end());
    result.chain = listed_chain(evaluation.chain.empty() ? carried : evaluation.chain);
    if (trust.configured()) {
        result.chain_judged = true;
        result.developer_id = result.status == SignatureStatus::developer_id;
        if (!result.developer_id)
            result.developer_id_problem = judged_problem(evaluation);
    } else {
        // No anchors: the marks and the usage the classification asks for, without the chain;
        // but a root the signature carries that is not Apple's is known not to be, anchors or not.
        const auto issuer_of = [&](X509* cert) -> X509* {
            for (const crypto::SharedX509& candidate : intermediates)
                if (candidate.get() != cert && X509_check_issued(candidate.get(), cert) == X509_V_OK)
                    return candidate.get();
            return nullptr;
        };
        X509* issuer = issuer_of(leaf);
        X509* top = leaf;
        for (std::size_t steps = 0; steps <= intermediates.size(); ++steps) {
            X509* next = issuer_of(top);
            if (next == nullptr)
                break;
            top = next;
        }
        const bool foreign_root
            = top != leaf && X509_check_issued(top, top) == X509_V_OK && !is_one_of_roots(top, trust.apple_roots());
        if (foreign_root)
            result.developer_id_problem = "the chain of " + who + " ends in \""
                + crypto::display_name(top).value_or("?") + "\", which is not one of Apple's roots";
        else if (!allows_code_signing(leaf))
            result.developer_id_problem = who + " may not sign code (its key usage)";
        else if (!has_developer_id_mark(leaf, DeveloperIdKind::application))
            result.developer_id_problem = who + " is not a Developer ID Application certificate";
        else if (issuer == nullptr || !is_developer_id_authority(issuer))
            result.developer_id_problem = who + " was not issued by Apple's Developer ID certification authority";
        result.developer_id = result.developer_id_problem.empty();
    }
    ERR_clear_error();
    return result;
}

} // namespace mactools::signing
