#include "code_cms.h"

#include "code_signature.h"
#include "format_error.h"
#include "macho_layout.h"
#include "openssl_handles.h"

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

namespace mactools::codesigning {

namespace {

std::string base64(const std::vector<std::uint8_t>& bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length
        = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

const EVP_MD* digest_of(std::uint8_t hash_type)
{
    switch (hash_type) {
    case macho::code_directory::kHashSha1: return EVP_sha1();
    case macho::code_directory::kHashSha384: return EVP_sha384();
    default: return EVP_sha256();
    }
}

std::vector<std::uint8_t> full_hash(const SignedDirectory& directory)
{
    std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EVP_Digest(directory.bytes.data(), directory.bytes.size(), digest.data(), &length, digest_of(directory.hash_type),
               nullptr);
    digest.resize(length);
    return digest;
}

// SEQUENCE { OBJECT IDENTIFIER digest, OCTET STRING hash }
std::vector<std::uint8_t> agility_entry(const SignedDirectory& directory)
{
    const std::vector<std::uint8_t> hash = full_hash(directory);
    ASN1_OBJECT* object = OBJ_nid2obj(EVP_MD_get_type(digest_of(directory.hash_type)));
    unsigned char* oid = nullptr;
    const int oid_length = i2d_ASN1_OBJECT(object, &oid);
    std::vector<std::uint8_t> content(oid, oid + oid_length);
    OPENSSL_free(oid);
    content.push_back(0x04);
    content.push_back(static_cast<std::uint8_t>(hash.size()));
    content.insert(content.end(), hash.begin(), hash.end());
    std::vector<std::uint8_t> sequence{0x30, static_cast<std::uint8_t>(content.size())};
    sequence.insert(sequence.end(), content.begin(), content.end());
    return sequence;
}

[[noreturn]] void fail(const std::string& what)
{
    throw FormatError("cannot make the CMS signature: " + what + " " + crypto::last_error());
}

} // namespace

std::string cdhashes_plist(const std::vector<SignedDirectory>& directories)
{
    std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                        "<plist version=\"1.0\">\n<dict>\n\t<key>cdhashes</key>\n\t<array>\n";
    for (const SignedDirectory& directory : directories) {
        std::vector<std::uint8_t> cdhash = full_hash(directory);
        cdhash.resize(20);
        plist += "\t\t<data>\n\t\t" + base64(cdhash) + "\n\t\t</data>\n";
    }
    plist += "\t</array>\n</dict>\n</plist>\n";
    return plist;
}

std::vector<std::uint8_t> code_cms_signature(const signing::Identity& identity,
                                             const std::vector<SignedDirectory>& directories,
                                             const signing::SigningOptions& options)
{
    if (directories.empty())
        throw FormatError("no code directory to sign");
    const unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
    STACK_OF(X509)* chain = sk_X509_new_null();
    for (const crypto::SharedX509& cert : identity.chain)
        sk_X509_push(chain, cert.get());
    crypto::CmsPtr cms(CMS_sign(nullptr, nullptr, chain, nullptr, flags));
    sk_X509_free(chain);
    if (!cms)
        fail("");
    CMS_SignerInfo* signer
        = CMS_add1_signer(cms.get(), identity.certificate.get(), identity.key.get(), EVP_sha256(), flags);
    if (signer == nullptr)
        fail("");
    if (options.signing_time) {
        ASN1_TIME* when = ASN1_TIME_set(nullptr, static_cast<time_t>(*options.signing_time));
        const bool added
            = when != nullptr && CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_signingTime, when->type, when, -1) == 1;
        ASN1_TIME_free(when);
        if (!added)
            fail("the signing time");
    }
    const std::string plist = cdhashes_plist(directories);
    if (CMS_signed_add1_attr_by_txt(signer, kCdHashesPlistOid, V_ASN1_OCTET_STRING, plist.data(),
                                    static_cast<int>(plist.size()))
        != 1)
        fail("the cdhashes attribute");
    // The hash-agility attribute: one value per code directory.
    X509_ATTRIBUTE* agility = nullptr;
    for (const SignedDirectory& directory : directories) {
        const std::vector<std::uint8_t> entry = agility_entry(directory);
        if (agility == nullptr) {
            agility = X509_ATTRIBUTE_create_by_txt(nullptr, kHashAgilityV2Oid, V_ASN1_SEQUENCE, entry.data(),
                                                   static_cast<int>(entry.size()));
            if (agility == nullptr)
                fail("the hash-agility attribute");
        } else if (X509_ATTRIBUTE_set1_data(agility, V_ASN1_SEQUENCE, entry.data(), static_cast<int>(entry.size()))
                   != 1) {
            X509_ATTRIBUTE_free(agility);
            fail("the hash-agility attribute");
        }
    }
    const bool added = CMS_signed_add1_attr(signer, agility) == 1;
    X509_ATTRIBUTE_free(agility);
    if (!added)
        fail("the hash-agility attribute");
    const std::vector<std::uint8_t>& signed_bytes = directories.front().bytes;
    crypto::BioPtr content(BIO_new_mem_buf(signed_bytes.data(), static_cast<int>(signed_bytes.size())));
    if (!content || CMS_final(cms.get(), content.get(), nullptr, flags) != 1)
        fail("");
    if (options.timestamp) {
        const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(signer);
        signing::add_timestamp_token(
            signer, options.timestamp(std::vector<std::uint8_t>(value->data, value->data + value->length)));
    }
    unsigned char* der = nullptr;
    const int length = i2d_CMS_ContentInfo(cms.get(), &der);
    if (length <= 0)
        fail("encoding");
    std::vector<std::uint8_t> bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

} // namespace mactools::codesigning
