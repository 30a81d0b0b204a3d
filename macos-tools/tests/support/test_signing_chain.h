#pragma once

#include "certificate_info.h"
#include "openssl_handles.h"
#include "signing_identity.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Certificates made in the test with libcrypto (RSA keys unless told): a root, and leaves it issues.
struct TestCert {
    mactools::crypto::SharedX509 cert;
    std::shared_ptr<EVP_PKEY> key;

    QByteArray der() const;
    QByteArray pem() const;
    QByteArray key_pem() const; // the public key's
    QByteArray private_key_pem() const;
    QString sha1_hex() const; // upper case, as security shows it
    QString sha256_rows() const; // pkgutil's fingerprint rows, computed with Qt's own SHA-256
    QString expires() const; // "YYYY-MM-DD HH:MM:SS +0000"
};

struct CertificateFields {
    QString common_name;
    int valid_from_days = -1; // relative to now
    int valid_until_days = 30;
    bool developer_id_mark = false; // Apple's Developer ID Installer extension, critical as Apple marks it
    bool developer_id_application_mark = false; // Apple's Developer ID Application extension (code signing)
    bool ticket_signing_mark = false; // the extension of Apple's notarization ticket signer (1.2.840.113635.100.6.1.30)
    bool elliptic_key = false; // a P-256 key instead of RSA
};

// A self-signed certificate with nothing but its subject (CN=`common_name` when it is not
// empty, O=`organization` when that is not) and its dates, relative to now, on an EC key.
TestCert make_bare_certificate(const QString& common_name, const QString& organization, int valid_from_days,
                               int valid_until_days);
// A self-signed certification authority.
TestCert make_root(const QString& common_name);
// A leaf issued by `issuer`.
TestCert make_leaf(const CertificateFields& fields, const TestCert& issuer);
// A leaf valid from yesterday for 30 days with the key usage and extended key usage given in
// openssl's words ("critical,keyEncipherment", "serverAuth"; "" leaves the extension out).
TestCert make_leaf_with_usage(const QString& common_name, const QString& key_usage, const QString& extended_key_usage,
                              const TestCert& issuer);
// The same with the fields (and marks) of `fields`.
TestCert make_leaf_with_usage(const CertificateFields& fields, const QString& key_usage,
                              const QString& extended_key_usage, const TestCert& issuer);
// A certification authority with the subject CN=`common_name`, O=`organization`, issued by
// `issuer`, or self-signed without one; valid from a year ago for ten years.
TestCert make_authority(const QString& common_name, const QString& organization, const TestCert* issuer);
// A Developer ID certification authority: issued by `issuer`, carrying Apple's mark for such
// authorities (1.2.840.113635.100.6.2.6) unless `marked` is false.
TestCert make_developer_id_authority(const QString& common_name, const TestCert& issuer, bool marked = true);
// A leaf with the subject CN=`common_name`, O=`organization`, valid from yesterday for 30 days.
TestCert make_organization_leaf(const QString& common_name, const QString& organization, const TestCert& issuer);
// A Developer ID Application leaf as Apple issues them: CN=`common_name`, OU=`team`, the
// Developer ID Application mark and the code-signing usage, valid from yesterday for 30 days.
TestCert make_developer_id_application(const QString& common_name, const QString& team, const TestCert& issuer);
// A timestamp authority's certificate (critical timeStamping extended key usage), valid
// from `valid_from_days` to `valid_until_days` (relative to now; from yesterday for 30 days unless told).
TestCert make_timestamp_authority(const QString& common_name, const TestCert& issuer, int valid_from_days = -1,
                                  int valid_until_days = 30);

// A timestamp token (the DER of its ContentInfo) that `authority` (made by
// make_timestamp_authority) signs over the SHA-256 of `data`, stating the time `when` (seconds
// since the epoch) and carrying the authority's certificate.
std::vector<std::uint8_t> make_timestamp_token(const TestCert& authority, const std::vector<std::uint8_t>& data,
                                               std::int64_t when);

// A PKCS#12 file holding `leaf`'s key and certificate, with `chain` after it.
QByteArray make_p12(const TestCert& leaf, const QList<TestCert>& chain, const QByteArray& password);

// The same file with its key encrypted with `key_iterations` rounds of PBKDF2 (certificates
// left unencrypted) and, when `stated_mac_iterations` is set, that count written in place of
// the MAC's own (so the MAC no longer verifies: a reader must refuse the count first).
QByteArray make_p12_with_iterations(const TestCert& leaf, const QByteArray& password, int key_iterations,
                                    std::int64_t stated_mac_iterations = 0);

// An identity for calling the signing library directly.
mactools::signing::Identity identity_of(const TestCert& leaf, const QList<TestCert>& chain);
