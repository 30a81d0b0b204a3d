#pragma once

#include <QByteArray>
#include <QString>

// Self-signed certificates for tests that need only a name and dates (made by
// make_bare_certificate, test_signing_chain.h), so no `openssl` command is needed.
struct TestCertificate {
    QByteArray der; // the certificate's DER bytes, for computing its fingerprint independently
    QByteArray pem; // the private key's PEM block, then the certificate's

    // The SHA-1 of the DER bytes in upper-case hex, as `security` shows it.
    QString sha1_hex() const;
};

// A certificate whose subject holds `common_name` (none when it is empty, with an organisation
// name instead), valid from now + `valid_from_days` to now + `valid_until_days`.
TestCertificate make_test_certificate(const QString& common_name, int valid_from_days = -1, int valid_until_days = 365);

// Writes `bytes` to `path`; false when it cannot.
bool write_test_file(const QString& path, const QByteArray& bytes);
