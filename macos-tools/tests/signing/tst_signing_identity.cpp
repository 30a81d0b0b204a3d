// Which keychain identity `--sign NAME` means: by SHA-1, by whole name, by the start of a
// name, only among identities inside their dates, and an error naming the candidates when a
// name fits several.
#include "signing_identity.h"
#include "test_signing_chain.h"

#include <QtTest>

#include <vector>

using mactools::signing::Identity;
using mactools::signing::IdentityNotFound;

class TestSigningIdentity : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void selects_data();
    void selects();
    void a_fingerprint_names_one_in_any_case();

private:
    std::vector<Identity> identities_;
};

void TestSigningIdentity::initTestCase()
{
    const TestCert root = make_root(QStringLiteral("Test Root"));
    for (const char* name : {"Developer ID Installer: Ann (AAAA)", "Developer ID Installer: Ann Bee (BBBB)",
                             "Developer ID Installer: Old (CCCC)", "Untrusted Signer"}) {
        identities_.push_back(identity_of(make_leaf({QString::fromUtf8(name)}, root), {root}));
    }
    identities_[2].summary.invalid_reason = "CSSMERR_TP_CERT_EXPIRED";
    identities_[3].summary.invalid_reason = "CSSMERR_TP_NOT_TRUSTED"; // still signs
}

void TestSigningIdentity::selects_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("chosen"); // -1: none
    QTest::addColumn<QString>("message");
    QTest::newRow("whole name") << "Developer ID Installer: Ann (AAAA)" << 0 << "";
    QTest::newRow("start of one name") << "Developer ID Installer: Ann B" << 1 << "";
    QTest::newRow("an untrusted identity signs") << "Untrusted" << 3 << "";
    QTest::newRow("start of two names")
        << "Developer ID Installer: Ann" << -1
        << "\u201cDeveloper ID Installer: Ann\u201d matches more than one signing identity";
    QTest::newRow("an expired identity does not sign")
        << "Developer ID Installer: Old (CCCC)" << -1
        << "Could not find appropriate signing identity for \u201cDeveloper ID Installer: Old (CCCC)\u201d.";
    QTest::newRow("nothing") << "Nobody" << -1 << "Could not find appropriate signing identity for \u201cNobody\u201d.";
    QTest::newRow("empty") << "" << -1 << "Could not find appropriate signing identity for \u201c\u201d.";
}

void TestSigningIdentity::selects()
{
    QFETCH(QString, name);
    QFETCH(int, chosen);
    QFETCH(QString, message);
    try {
        const Identity& selected = mactools::signing::select_identity(identities_, name.toStdString());
        QVERIFY2(chosen >= 0, "an identity was chosen where none should be");
        QCOMPARE(selected.summary.sha1_hex, identities_[std::size_t(chosen)].summary.sha1_hex);
    } catch (const IdentityNotFound& e) {
        QVERIFY2(chosen < 0, e.what());
        QVERIFY2(QString::fromUtf8(e.what()).startsWith(message), e.what());
    }
}

void TestSigningIdentity::a_fingerprint_names_one_in_any_case()
{
    for (const Identity& wanted : {identities_[0], identities_[1]}) {
        QString fingerprint = QString::fromStdString(wanted.summary.sha1_hex).toLower();
        QCOMPARE(mactools::signing::select_identity(identities_, fingerprint.toStdString()).summary.sha1_hex,
                 wanted.summary.sha1_hex);
    }
}

QTEST_APPLESS_MAIN(TestSigningIdentity)
#include "tst_signing_identity.moc"
