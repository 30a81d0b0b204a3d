#include "test_certificate.h"

#include <QCryptographicHash>
#include <QFile>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

namespace {

template <typename T, void (*Free)(T*)> struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("cannot make a test certificate: ") + what);
}

QByteArray drain(BIO* bio)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<int>(length));
}

} // namespace

QString TestCertificate::sha1_hex() const
{
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha1).toHex().toUpper());
}

TestCertificate make_test_certificate(const QString& common_name, int valid_from_days, int valid_until_days)
{
    static long serial = 1;
    const KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    const CertPtr cert(X509_new());
    check(cert != nullptr, "X509_new");
    check(X509_set_version(cert.get(), 2) == 1, "version");
    check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++) == 1, "serial");
    check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), long(valid_from_days) * 86400) != nullptr, "notBefore");
    check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), long(valid_until_days) * 86400) != nullptr, "notAfter");
    check(X509_set_pubkey(cert.get(), key.get()) == 1, "public key");
    X509_NAME* name = X509_get_subject_name(cert.get());
    const QByteArray cn = common_name.toUtf8();
    if (cn.isEmpty())
        check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Probe Org"),
                                         -1, -1, 0)
                  == 1,
              "organisation");
    else
        check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(cn.constData()), -1, -1, 0)
                  == 1,
              "common name");
    check(X509_set_issuer_name(cert.get(), name) == 1, "issuer");
    check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signature");

    TestCertificate made;
    unsigned char* der = nullptr;
    const int der_length = i2d_X509(cert.get(), &der);
    check(der_length > 0, "DER encoding");
    made.der = QByteArray(reinterpret_cast<const char*>(der), der_length);
    OPENSSL_free(der);

    const BioPtr out(BIO_new(BIO_s_mem()));
    check(out != nullptr, "memory BIO");
    check(PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
    check(PEM_write_bio_X509(out.get(), cert.get()) == 1, "certificate PEM");
    made.pem = drain(out.get());
    return made;
}

bool write_test_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}
