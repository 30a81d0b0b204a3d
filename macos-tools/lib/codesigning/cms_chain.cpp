#include "cms_chain.h"

#include <openssl/cms.h>
#include <openssl/err.h>

#include "code_cms.h"
#include "plist.h"

namespace mactools::codesigning {

CmsChain read_cms_chain(const std::vector<std::uint8_t>& cms)
{
    CmsChain chain;
    const unsigned char* cursor = cms.data();
    crypto::CmsPtr content(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(cms.size())));
    if (!content) {
        ERR_clear_error();
        return chain;
    }
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(content.get());
    STACK_OF(X509)* all = CMS_get1_certs(content.get());
    if (infos != nullptr && sk_CMS_SignerInfo_num(infos) == 1 && all != nullptr) {
        CMS_SignerInfo* info = sk_CMS_SignerInfo_value(infos, 0);
        X509* current = nullptr;
        for (int i = 0; i < sk_X509_num(all) && current == nullptr; ++i)
            if (CMS_SignerInfo_cert_cmp(info, sk_X509_value(all, i)) == 0)
                current = sk_X509_value(all, i);
        for (int steps = 0; current != nullptr && steps <= sk_X509_num(all); ++steps) {
            X509_up_ref(current);
            chain.certificates.push_back(crypto::share(crypto::X509Ptr(current)));
            if (X509_check_issued(current, current) == X509_V_OK)
                break;
            X509* issuer = nullptr;
            for (int i = 0; i < sk_X509_num(all); ++i)
                if (sk_X509_value(all, i) != current && X509_check_issued(sk_X509_value(all, i), current) == X509_V_OK)
                    issuer = sk_X509_value(all, i);
            current = issuer;
        }
        const int at = CMS_signed_get_attr_by_NID(info, NID_pkcs9_signingTime, -1);
        if (at >= 0) {
            ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(info, at), 0);
            if (value != nullptr && (value->type == V_ASN1_UTCTIME || value->type == V_ASN1_GENERALIZEDTIME)) {
                struct tm when { };
                if (ASN1_TIME_to_tm(value->value.asn1_string, &when) == 1)
                    chain.signing_time = timegm(&when);
            }
        }
        ASN1_OBJECT* oid = OBJ_txt2obj(kCdHashesPlistOid, 1);
        const int plist_at = oid == nullptr ? -1 : CMS_signed_get_attr_by_OBJ(info, oid, -1);
        ASN1_OBJECT_free(oid);
        if (plist_at >= 0) {
            ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(info, plist_at), 0);
            chain.cdhashes.emplace();
            if (value != nullptr && value->type == V_ASN1_OCTET_STRING) {
                try {
                    const plist::Value root = plist::parse(value->value.octet_string->data,
                                                           static_cast<std::size_t>(value->value.octet_string->length));
                    if (const plist::Value* list = root.get("cdhashes"))
                        for (const plist::Value& item : list->array)
                            if (item.kind == plist::Value::Kind::Data)
                                chain.cdhashes->emplace_back(item.text.begin(), item.text.end());
                } catch (const std::exception&) {
                    chain.cdhashes->clear(); // unreadable: vouches for nothing
                }
            }
        }
    }
    sk_X509_pop_free(all, X509_free);
    ERR_clear_error();
    return chain;
}

} // namespace mactools::codesigning
