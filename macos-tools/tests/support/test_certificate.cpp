#include "test_certificate.h"

#include "test_signing_chain.h"

#include <QCryptographicHash>
#include <QFile>

QString TestCertificate::sha1_hex() const
{
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha1).toHex().toUpper());
}

TestCertificate make_test_certificate(const QString& common_name, int valid_from_days, int valid_until_days)
{
    const TestCert made
        = make_bare_certificate(common_name, common_name.isEmpty() ? QStringLiteral("Probe Org") : QString(),
                                valid_from_days, valid_until_days);
    return {made.der(), made.private_key_pem() + made.pem()};
}

bool write_test_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}
