#include "test_signing_chain.h"

#include "certificate_info.h"

#include <QCryptographicHash>

#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/ts.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <stdexcept>

namespace {

long next_serial = 100;

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("cannot make a test certificate: ") + what);
}

std::shared_ptr<EVP_PKEY> rsa_key()
{
    EVP_PKEY* key = EVP_RSA_gen(2048);
    check(key != nullptr, "RSA key");
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

// A P-256 key, as Apple's ticket signer holds.
std::shared_ptr<EVP_PKEY> ec_key()
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    check(key != nullptr, "EC key");
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr && X509_add_ext(cert, extension, -1) == 1, value);
    X509_EXTENSION_free(extension);
}

// One of Apple's marks (`dotted_oid`), holding an ASN.1 NULL: critical on a Developer ID leaf,
// not on a Developer ID certification authority, as Apple marks them.
void add_developer_mark(X509* cert, const char* dotted_oid, bool critical = true)
{
    ASN1_OBJECT* oid = OBJ_txt2obj(dotted_oid, 1);
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    const unsigned char null_der[] = {0x05, 0x00};
    check(oid && value && ASN1_OCTET_STRING_set(value, null_der, 2) == 1, "mark value");
    X509_EXTENSION* extension = X509_EXTENSION_create_by_OBJ(nullptr, oid, critical ? 1 : 0, value);
    check(extension != nullptr && X509_add_ext(cert, extension, -1) == 1, "mark");
    X509_EXTENSION_free(extension);
    ASN1_OCTET_STRING_free(value);
    ASN1_OBJECT_free(oid);
}

// What only some test certificates carry.
struct Extras {
    QString organization; // the subject's O, when set
    bool timestamping = false; // the extended key usage of a timestamp authority, critical
    bool developer_id_authority = false; // Apple's mark of a Developer ID certification authority
    QString key_usage = QStringLiteral("critical,digitalSignature"); // a leaf's; "" for none
    QString extended_key_usage; // "" for none
    QString organizational_unit; // "" for none
    // A bare certificate: an EC P-256 key, no extensions at all, and no common name when
    // `common_name` is empty (the organization alone names it then).
    bool bare = false;
};

TestCert make(const CertificateFields& fields, const TestCert* issuer, bool ca, const Extras& extras = Extras())
{
    TestCert made;
    made.key = fields.elliptic_key || extras.bare ? ec_key() : rsa_key();
    X509* cert = X509_new();
    made.cert = mactools::crypto::SharedX509(cert, X509_free);
    check(X509_set_version(cert, 2) == 1, "version");
    check(ASN1_INTEGER_set(X509_get_serialNumber(cert), next_serial++) == 1, "serial");
    check(X509_gmtime_adj(X509_getm_notBefore(cert), long(fields.valid_from_days) * 86400) != nullptr, "notBefore");
    check(X509_gmtime_adj(X509_getm_notAfter(cert), long(fields.valid_until_days) * 86400) != nullptr, "notAfter");
    check(X509_set_pubkey(cert, made.key.get()) == 1, "public key");
    const QByteArray cn = fields.common_name.toUtf8();
    if (!extras.bare || !cn.isEmpty())
        check(X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(cn.constData()), -1, -1, 0)
                  == 1,
              "common name");
    if (!extras.organization.isEmpty()) {
        const QByteArray o = extras.organization.toUtf8();
        check(X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "O", MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(o.constData()), -1, -1, 0)
                  == 1,
              "organization");
    }
    if (!extras.organizational_unit.isEmpty()) {
        const QByteArray ou = extras.organizational_unit.toUtf8();
        check(X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "OU", MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(ou.constData()), -1, -1, 0)
                  == 1,
              "organizational unit");
    }
    X509* signer = issuer ? issuer->cert.get() : cert;
    check(X509_set_issuer_name(cert, X509_get_subject_name(signer)) == 1, "issuer");
    if (extras.bare) {
        check(X509_sign(cert, made.key.get(), EVP_sha256()) > 0, "signature");
        return made;
    }
    add_extension(cert, signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    if (ca)
        add_extension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    else if (!extras.key_usage.isEmpty())
        add_extension(cert, signer, NID_key_usage, extras.key_usage.toLatin1().constData());
    if (!extras.extended_key_usage.isEmpty())
        add_extension(cert, signer, NID_ext_key_usage, extras.extended_key_usage.toLatin1().constData());
    if (extras.developer_id_authority)
        add_developer_mark(cert, "1.2.840.113635.100.6.2.6", false);
    add_extension(cert, signer, NID_subject_key_identifier, "hash");
    if (issuer)
        add_extension(cert, signer, NID_authority_key_identifier, "keyid:always");
    if (fields.developer_id_mark)
        add_developer_mark(cert, mactools::crypto::kDeveloperIdInstallerOid);
    if (fields.developer_id_application_mark)
        add_developer_mark(cert, mactools::crypto::kDeveloperIdApplicationOid);
    if (fields.ticket_signing_mark)
        add_developer_mark(cert, "1.2.840.113635.100.6.1.30");
    if (extras.timestamping)
        add_extension(cert, signer, NID_ext_key_usage, "critical,timeStamping");
    check(X509_sign(cert, issuer ? issuer->key.get() : made.key.get(), EVP_sha256()) > 0, "signature");
    return made;
}

QByteArray drain(BIO* bio)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(length));
}

} // namespace

QByteArray TestCert::der() const
{
    const std::vector<std::uint8_t> bytes = mactools::crypto::to_der(cert.get());
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

QByteArray TestCert::pem() const
{
    mactools::crypto::BioPtr out(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(out.get(), cert.get()) == 1, "PEM");
    return drain(out.get());
}

QByteArray TestCert::key_pem() const
{
    mactools::crypto::BioPtr out(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_PUBKEY(out.get(), key.get()) == 1, "public key PEM");
    return drain(out.get());
}

QByteArray TestCert::private_key_pem() const
{
    mactools::crypto::BioPtr out(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "private key PEM");
    return drain(out.get());
}

QString TestCert::sha1_hex() const
{
    return QString::fromLatin1(QCryptographicHash::hash(der(), QCryptographicHash::Sha1).toHex().toUpper());
}

QString TestCert::sha256_rows() const
{
    const QByteArray hex = QCryptographicHash::hash(der(), QCryptographicHash::Sha256).toHex(' ').toUpper();
    // 32 bytes: 22 on the first row, 10 on the second, each row indented 11 spaces.
    return "           " + QString::fromLatin1(hex.left(22 * 3 - 1)) + "\n           "
        + QString::fromLatin1(hex.mid(22 * 3)) + "\n";
}

QString TestCert::expires() const
{
    return QString::fromStdString(mactools::crypto::expiry_text(cert.get()));
}

TestCert make_bare_certificate(const QString& common_name, const QString& organization, int valid_from_days,
                               int valid_until_days)
{
    Extras extras;
    extras.bare = true;
    extras.organization = organization;
    return make({common_name, valid_from_days, valid_until_days, false}, nullptr, false, extras);
}

TestCert make_root(const QString& common_name)
{
    return make({common_name, -365, 3650, false}, nullptr, true);
}

TestCert make_authority(const QString& common_name, const QString& organization, const TestCert* issuer)
{
    Extras extras;
    extras.organization = organization;
    return make({common_name, -365, 3650, false}, issuer, true, extras);
}

TestCert make_leaf_with_usage(const QString& common_name, const QString& key_usage, const QString& extended_key_usage,
                              const TestCert& issuer)
{
    Extras extras;
    extras.key_usage = key_usage;
    extras.extended_key_usage = extended_key_usage;
    return make({common_name, -1, 30, false}, &issuer, false, extras);
}

TestCert make_leaf_with_usage(const CertificateFields& fields, const QString& key_usage,
                              const QString& extended_key_usage, const TestCert& issuer)
{
    Extras extras;
    extras.key_usage = key_usage;
    extras.extended_key_usage = extended_key_usage;
    return make(fields, &issuer, false, extras);
}

TestCert make_developer_id_authority(const QString& common_name, const TestCert& issuer, bool marked)
{
    Extras extras;
    extras.organization = QStringLiteral("Apple Inc.");
    extras.developer_id_authority = marked;
    return make({common_name, -365, 3650, false}, &issuer, true, extras);
}

TestCert make_organization_leaf(const QString& common_name, const QString& organization, const TestCert& issuer)
{
    Extras extras;
    extras.organization = organization;
    return make({common_name, -1, 30, false}, &issuer, false, extras);
}

TestCert make_developer_id_application(const QString& common_name, const QString& team, const TestCert& issuer)
{
    Extras extras;
    extras.extended_key_usage = QStringLiteral("critical,codeSigning");
    extras.organizational_unit = team;
    CertificateFields fields{common_name, -1, 30, false};
    fields.developer_id_application_mark = true;
    return make(fields, &issuer, false, extras);
}

TestCert make_timestamp_authority(const QString& common_name, const TestCert& issuer, int valid_from_days,
                                  int valid_until_days)
{
    Extras extras;
    extras.timestamping = true;
    return make({common_name, valid_from_days, valid_until_days, false}, &issuer, false, extras);
}

TestCert make_leaf(const CertificateFields& fields, const TestCert& issuer)
{
    return make(fields, &issuer, false);
}

QByteArray make_p12(const TestCert& leaf, const QList<TestCert>& chain, const QByteArray& password)
{
    STACK_OF(X509)* others = sk_X509_new_null();
    for (const TestCert& cert : chain)
        sk_X509_push(others, cert.cert.get());
    PKCS12* p12 = PKCS12_create(password.isEmpty() ? nullptr : password.constData(), "test identity", leaf.key.get(),
                                leaf.cert.get(), others, 0, 0, 0, 0, 0);
    sk_X509_free(others);
    check(p12 != nullptr, "PKCS#12");
    unsigned char* der = nullptr;
    const int length = i2d_PKCS12(p12, &der);
    PKCS12_free(p12);
    check(length > 0, "PKCS#12 DER");
    QByteArray bytes(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    return bytes;
}

QByteArray make_p12_with_iterations(const TestCert& leaf, const QByteArray& password, int key_iterations,
                                    std::int64_t stated_mac_iterations)
{
    PKCS12* p12 = PKCS12_create(password.constData(), "test identity", leaf.key.get(), leaf.cert.get(), nullptr, 0, -1,
                                key_iterations, 0, 0);
    check(p12 != nullptr, "PKCS#12");
    if (stated_mac_iterations != 0) {
        const ASN1_INTEGER* iterations = nullptr;
        PKCS12_get0_mac(nullptr, nullptr, nullptr, &iterations, p12);
        check(iterations != nullptr
                  && ASN1_INTEGER_set_int64(const_cast<ASN1_INTEGER*>(iterations), stated_mac_iterations) == 1,
              "MAC iterations");
    }
    unsigned char* der = nullptr;
    const int length = i2d_PKCS12(p12, &der);
    PKCS12_free(p12);
    check(length > 0, "PKCS#12 DER");
    QByteArray bytes(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    return bytes;
}

mactools::signing::Identity identity_of(const TestCert& leaf, const QList<TestCert>& chain)
{
    mactools::signing::Identity identity;
    identity.certificate = leaf.cert;
    identity.key = leaf.key;
    for (const TestCert& cert : chain)
        identity.chain.push_back(cert.cert);
    identity.summary.name = mactools::crypto::display_name(leaf.cert.get()).value_or("");
    identity.summary.sha1_hex = leaf.sha1_hex().toStdString();
    return identity;
}

namespace {

std::time_t token_time;

ASN1_INTEGER* token_serial(TS_RESP_CTX*, void*)
{
    ASN1_INTEGER* serial = ASN1_INTEGER_new();
    ASN1_INTEGER_set(serial, next_serial++);
    return serial;
}

int stated_time(TS_RESP_CTX*, void*, long* seconds, long* microseconds)
{
    *seconds = long(token_time);
    *microseconds = 0;
    return 1;
}

} // namespace

std::vector<std::uint8_t> make_timestamp_token(const TestCert& authority, const std::vector<std::uint8_t>& data,
                                               std::int64_t when)
{
    unsigned char digest[32];
    unsigned int digest_size = 0;
    check(EVP_Digest(data.data(), data.size(), digest, &digest_size, EVP_sha256(), nullptr) == 1, "digest");
    TS_MSG_IMPRINT* imprint = TS_MSG_IMPRINT_new();
    X509_ALGOR* algorithm = X509_ALGOR_new();
    X509_ALGOR_set0(algorithm, OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr);
    TS_MSG_IMPRINT_set_algo(imprint, algorithm);
    TS_MSG_IMPRINT_set_msg(imprint, digest, int(digest_size));
    TS_REQ* request = TS_REQ_new();
    TS_REQ_set_version(request, 1);
    TS_REQ_set_msg_imprint(request, imprint);
    TS_REQ_set_cert_req(request, 1);
    mactools::crypto::BioPtr request_bio(BIO_new(BIO_s_mem()));
    check(i2d_TS_REQ_bio(request_bio.get(), request) == 1, "timestamp request");
    TS_REQ_free(request);
    TS_MSG_IMPRINT_free(imprint);
    X509_ALGOR_free(algorithm);

    token_time = std::time_t(when);
    TS_RESP_CTX* context = TS_RESP_CTX_new();
    ASN1_OBJECT* policy = OBJ_txt2obj("1.2.3.4.1", 1);
    check(TS_RESP_CTX_set_signer_cert(context, authority.cert.get()) == 1, "timestamp signer");
    check(TS_RESP_CTX_set_signer_key(context, authority.key.get()) == 1, "timestamp key");
    check(TS_RESP_CTX_set_def_policy(context, policy) == 1, "timestamp policy");
    check(TS_RESP_CTX_add_md(context, EVP_sha256()) == 1, "timestamp digest");
    TS_RESP_CTX_set_serial_cb(context, token_serial, nullptr);
    TS_RESP_CTX_set_time_cb(context, stated_time, nullptr);
    TS_RESP* response = TS_RESP_create_response(context, request_bio.get());
    check(response != nullptr && TS_RESP_get_token(response) != nullptr, "timestamp response");
    unsigned char* der = nullptr;
    const int length = i2d_PKCS7(TS_RESP_get_token(response), &der);
    check(length > 0, "timestamp token");
    std::vector<std::uint8_t> token(der, der + length);
    OPENSSL_free(der);
    TS_RESP_free(response);
    TS_RESP_CTX_free(context);
    ASN1_OBJECT_free(policy);
    return token;
}
