// Signing flat packages end to end with the stand-ins: security import and
// find-identity, pkgbuild --sign, productsign, pkgutil --check-signature and the
// installer, against a certificate chain made in the test; independent checks with
// the openssl command, bsdtar and 7-Zip.
#include "package_signer.h"
#include "signature_check.h"
#include "signed_package_surgery.h"
#include "test_signing_chain.h"
#include "tool_runner.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(TestCert)

namespace {

int mode_of(const QString& path)
{
    struct stat st { };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

QStringList files_in(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

bool have(const char* program)
{
    return !QStandardPaths::findExecutable(QLatin1String(program)).isEmpty();
}

QString chain_report(const QString& package, const QString& status, const QList<TestCert>& chain,
                     const QString& timestamp = {})
{
    QString text = "Package \"" + package + "\":\n   Status: " + status + "\n";
    if (!timestamp.isEmpty())
        text += "   Signed with a trusted timestamp on: " + timestamp + "\n";
    text += "   Certificate Chain:\n";
    for (int i = 0; i < chain.size(); ++i) {
        text += QStringLiteral("    %1. ").arg(i + 1)
            + QString::fromStdString(mactools::crypto::display_name(chain[i].cert.get()).value_or("")) + "\n";
        text += "       Expires: " + chain[i].expires() + "\n       SHA256 Fingerprint:\n" + chain[i].sha256_rows();
        if (i + 1 < chain.size())
            text += "       " + QString(72, '-') + "\n";
    }
    return text;
}

const QByteArray kUntrustedRefusal
    = "installer: Certificate used to sign package is not trusted. Use -allowUntrusted to override.\n";

QString utc(std::int64_t seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        + " +0000";
}

} // namespace

class TestSigning : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void imports_pkcs12_data();
    void imports_pkcs12();
    void refuses_keychain_folders_others_control_data();
    void refuses_keychain_folders_others_control();
    void lists_identities();
    void signs_and_checks_data();
    void signs_and_checks();
    void reports_unsigned_and_expired();
    void judges_chains_and_timestamps_data();
    void judges_chains_and_timestamps();
    void classifies_signers_data();
    void classifies_signers();
    void verifies_independently_data();
    void verifies_independently();
    void refuses_tampered_packages_data();
    void refuses_tampered_packages();
    void refuses_unusable_identities_data();
    void refuses_unusable_identities();
    void signs_reproducibly();
    void resigns_signed_and_mac_made_packages();

private:
    QProcessEnvironment environment(const QString& keychain = {}) const;
    QString sign_with_pkgbuild(const QString& name, const QString& output, QStringList extra = {});
    // Runs the installer on `package` into a fresh folder: without -allowUntrusted it must
    // install exactly when `trusted`; an untrusted package is refused with nothing written,
    // then installs with -allowUntrusted.
    void check_installer_trust(const QString& package, bool trusted, const QByteArray& title = {});

    QTemporaryDir work_;
    QString keychain_;
    QString root_folder_;
    QString unsigned_;
    TestCert root_, developer_, other_developer_, plain_, expired_, stranger_root_, stranger_;
    TestCert authority_, retired_authority_, late_authority_, stranger_authority_, apple_root_, apple_ca_, apple_leaf_;
};

void TestSigning::check_installer_trust(const QString& package, bool trusted, const QByteArray& title)
{
    QTemporaryDir target;
    const ToolResult plain
        = run_tool(QStringLiteral("installer"), {"-pkg", package, "-target", target.path()}, environment());
    if (trusted) {
        QCOMPARE(plain.exit_code, 0);
        QVERIFY(QFileInfo::exists(target.filePath(QStringLiteral("Applications/Signed/hello.txt"))));
        return;
    }
    QCOMPARE(plain.out, "installer: Package name is " + title + "\n" + kUntrustedRefusal);
    QCOMPARE(plain.exit_code, 1);
    QVERIFY(QDir(target.path()).isEmpty());
    const QByteArray logged = "Error - " + kUntrustedRefusal.mid(int(qstrlen("installer: "))).trimmed();
    QVERIFY(read_whole(work_.filePath(QStringLiteral("install.log"))).contains(logged));

    const ToolResult allowed = run_tool(QStringLiteral("installer"),
                                        {"-pkg", package, "-target", target.path(), "-allowUntrusted"}, environment());
    QCOMPARE(allowed.exit_code, 0);
    QVERIFY2(allowed.out.endsWith(" was successful.\n"), allowed.out.constData()); // install or upgrade
    QVERIFY(QFileInfo::exists(target.filePath(QStringLiteral("Applications/Signed/hello.txt"))));
}

QProcessEnvironment TestSigning::environment(const QString& keychain) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("CRATEMOOR_TRUST_SYSTEM_CERTS"));
    env.remove(QStringLiteral("SOURCE_DATE_EPOCH"));
    env.insert(QStringLiteral("CRATEMOOR_KEYCHAIN_DIR"), keychain.isEmpty() ? keychain_ : keychain);
    // Nothing leaves the machine: a timestamp asked by mistake fails on the loopback.
    env.insert(QStringLiteral("CRATEMOOR_TIMESTAMP_URL"), QStringLiteral("http://127.0.0.1:1/ts01"));
    env.insert(QStringLiteral("CRATEMOOR_RECEIPTS_DIR"), work_.filePath(QStringLiteral("receipts")));
    env.insert(QStringLiteral("CRATEMOOR_INSTALL_LOG"), work_.filePath(QStringLiteral("install.log")));
    return env;
}

QString TestSigning::sign_with_pkgbuild(const QString& name, const QString& output, QStringList extra)
{
    const ToolResult built = run_tool(
        QStringLiteral("pkgbuild"),
        QStringList{"--root", root_folder_, "--identifier", "com.example.signed", "--sign", name, "--timestamp=none"}
            + extra + QStringList{output},
        environment());
    if (built.exit_code != 0)
        qWarning("pkgbuild failed: %s", built.err.constData());
    return output;
}

void TestSigning::initTestCase()
{
    QVERIFY(work_.isValid());
    root_ = make_root(QStringLiteral("Cratemoor Test Root CA"));
    developer_ = make_leaf({QStringLiteral("Developer ID Installer: Test Org (TEAM1)"), -1, 30, true}, root_);
    other_developer_ = make_leaf({QStringLiteral("Developer ID Installer: Other Org (TEAM2)"), -1, 30, true}, root_);
    plain_ = make_leaf({QStringLiteral("Example Signer"), -1, 30, false}, root_);
    expired_ = make_leaf({QStringLiteral("Developer ID Installer: Lapsed (TEAM3)"), -30, -1, true}, root_);
    stranger_root_ = make_root(QStringLiteral("Stranger Root"));
    stranger_ = make_leaf({QStringLiteral("Developer ID Installer: Stranger (TEAM4)"), -1, 30, true}, stranger_root_);
    authority_ = make_timestamp_authority(QStringLiteral("Cratemoor Test Timestamp Authority"), root_, -90, 30);
    retired_authority_ = make_timestamp_authority(QStringLiteral("Retired Timestamp Authority"), root_, -60, -5);
    late_authority_ = make_timestamp_authority(QStringLiteral("Late Timestamp Authority"), root_);
    stranger_authority_ = make_timestamp_authority(QStringLiteral("Stranger Timestamp Authority"), stranger_root_);
    // Apple's public software-signing chain, made again with keys of the test's own.
    const QString apple = QStringLiteral("Apple Inc.");
    apple_root_ = make_authority(QStringLiteral("Apple Root CA"), apple, nullptr);
    apple_ca_ = make_authority(QStringLiteral("Apple Software Update Certification Authority"), apple, &apple_root_);
    apple_leaf_ = make_organization_leaf(QStringLiteral("Software Update"), apple, apple_ca_);

    keychain_ = work_.filePath(QStringLiteral("keychain"));
    const QList<QPair<TestCert, TestCert>> identities = {{developer_, root_},
                                                         {other_developer_, root_},
                                                         {plain_, root_},
                                                         {expired_, root_},
                                                         {stranger_, stranger_root_}};
    for (const auto& [leaf, issuer] : identities) {
        const QString p12 = work_.filePath(QStringLiteral("identity.p12"));
        make_file(p12, make_p12(leaf, {issuer}, "pw"));
        const ToolResult imported = run_tool(QStringLiteral("security"), {"import", p12, "-P", "pw"}, environment());
        QVERIFY2(imported.exit_code == 0, imported.err.constData());
    }
    make_file(keychain_ + "/trust/root.pem", root_.pem());
    make_file(keychain_ + "/trust/apple-root.cer", apple_root_.der());

    root_folder_ = work_.filePath(QStringLiteral("root"));
    make_file(root_folder_ + "/Applications/Signed/hello.txt", "hello\n");
    unsigned_ = work_.filePath(QStringLiteral("unsigned.pkg"));
    QCOMPARE(run_tool(QStringLiteral("pkgbuild"),
                      {"--root", root_folder_, "--identifier", "com.example.signed", "--quiet", unsigned_},
                      environment())
                 .exit_code,
             0);
}

void TestSigning::imports_pkcs12_data()
{
    QTest::addColumn<QByteArray>("p12");
    QTest::addColumn<QStringList>("password");
    QTest::addColumn<QByteArray>("error"); // empty: imported
    const TestCert leaf = make_leaf({QStringLiteral("Imported (TEAM9)")}, root_);
    QTest::newRow("with a password") << make_p12(leaf, {root_}, "s3cret") << QStringList{"-P", "s3cret"}
                                     << QByteArray();
    QTest::newRow("without a password") << make_p12(leaf, {}, {}) << QStringList{} << QByteArray();
    QTest::newRow("wrong password") << make_p12(leaf, {}, "s3cret") << QStringList{"-P", "guess"}
                                    << QByteArray("MAC verification failed during PKCS12 import (wrong password?)");
    QTest::newRow("not PKCS#12") << QByteArray("-----BEGIN CERTIFICATE-----\n") << QStringList{}
                                 << QByteArray("Unknown format in import");
    // Refused before the key is derived: deriving it would take hours (a Mac exports with 2048).
    QTest::newRow("a MAC of two billion iterations")
        << make_p12_with_iterations(leaf, "s3cret", 0, 2000000000) << QStringList{"-P", "s3cret"}
        << QByteArray("the PKCS#12 file's MAC asks for 2000000000 key-derivation iterations; more than 1000000 are "
                      "refused");
    QTest::newRow("a key encrypted with one iteration too many")
        << make_p12_with_iterations(leaf, "s3cret", 1000001) << QStringList{"-P", "s3cret"}
        << QByteArray("the PKCS#12 file's encrypted private key asks for 1000001 key-derivation iterations");
    // The identity's file would be past the size the keychain reads back: refused, not stored
    // to be skipped by every later listing.
    QTest::newRow("an identity with 3,000 certificates")
        << make_p12(leaf, QList<TestCert>(3000, root_), "s3cret") << QStringList{"-P", "s3cret"}
        << QByteArray("holds an identity with 3001 certificate(s) that would take");
}

void TestSigning::imports_pkcs12()
{
    QFETCH(QByteArray, p12);
    QFETCH(QStringList, password);
    QFETCH(QByteArray, error);
    QTemporaryDir scratch;
    const QString keychain = scratch.filePath(QStringLiteral("new/keychain"));
    const QString file = scratch.filePath(QStringLiteral("id.p12"));
    make_file(file, p12);

    const ToolResult imported
        = run_tool(QStringLiteral("security"), QStringList{"import", file, "-k", keychain} + password, environment());
    QVERIFY(!imported.out.contains("PRIVATE KEY") && !imported.err.contains("PRIVATE KEY"));
    if (!error.isEmpty()) {
        QVERIFY(imported.exit_code != 0);
        QVERIFY2(imported.err.contains(error), imported.err.constData());
        QCOMPARE(files_in(keychain), QStringList());
        return;
    }
    QCOMPARE(imported.err, QByteArray());
    QCOMPARE(imported.out, QByteArray("1 identity imported.\n"));
    QCOMPARE(mode_of(keychain), 0700);
    const QStringList stored = files_in(keychain);
    QCOMPARE(stored.size(), 1);
    QCOMPARE(mode_of(keychain + "/" + stored.first()), 0600);
    const ToolResult listed
        = run_tool(QStringLiteral("security"), {"find-identity", "-v", "-p", "codesigning", keychain}, environment());
    QVERIFY2(listed.out.endsWith("\"Imported (TEAM9)\"\n     1 valid identities found\n"), listed.out.constData());
}

// `security import -k DIR` into a folder another user owns, or that others may write to: that
// user could replace the identities stored there, so the import is refused and the folder is
// left exactly as it was (owner, mode, contents).
void TestSigning::refuses_keychain_folders_others_control_data()
{
    QTest::addColumn<bool>("owned_by_nobody");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("error");
    QTest::newRow("owned by another user") << true << 0755 << QByteArray("belongs to another user");
    QTest::newRow("another user's private folder") << true << 0700 << QByteArray("belongs to another user");
    QTest::newRow("writable by others") << false << 0777 << QByteArray("is writable by its group or by others");
    QTest::newRow("writable by the group") << false << 0770 << QByteArray("is writable by its group or by others");
}

void TestSigning::refuses_keychain_folders_others_control()
{
    QFETCH(bool, owned_by_nobody);
    QFETCH(int, mode);
    QFETCH(QByteArray, error);
    const passwd* nobody = ::getpwnam("nobody");
    if (owned_by_nobody && (::geteuid() != 0 || nobody == nullptr))
        SKIP_OR_FAIL_IN_CI("giving a folder to another user needs root and the account nobody");
    QTemporaryDir scratch;
    const QString keychain = scratch.filePath(QStringLiteral("theirs"));
    QVERIFY(QDir().mkdir(keychain));
    make_file(keychain + "/planted.txt", "theirs\n");
    const QByteArray native = QFile::encodeName(keychain);
    QCOMPARE(::chmod(native.constData(), mode_t(mode)), 0);
    if (owned_by_nobody)
        QCOMPARE(::chown(native.constData(), nobody->pw_uid, nobody->pw_gid), 0);
    const QStringList before = snapshot_sentinels(keychain);
    const QString file = scratch.filePath(QStringLiteral("id.p12"));
    make_file(file, make_p12(make_leaf({QStringLiteral("Imported (TEAM9)")}, root_), {root_}, "pw"));

    const ToolResult imported
        = run_tool(QStringLiteral("security"), {"import", file, "-k", keychain, "-P", "pw"}, environment());
    QVERIFY(imported.exit_code != 0);
    QVERIFY2(imported.err.contains(error), imported.err.constData());
    QCOMPARE(snapshot_sentinels(keychain), before);
}

void TestSigning::lists_identities()
{
    // A certificate without its key is no identity, though it sits in the keychain.
    const TestCert keyless = make_leaf({QStringLiteral("Certificate Without Key")}, root_);
    make_file(keychain_ + "/keyless.pem", keyless.pem());

    QList<QPair<TestCert, QString>> expected = {{developer_, {}},
                                                {other_developer_, {}},
                                                {plain_, {}},
                                                {expired_, "CSSMERR_TP_CERT_EXPIRED"},
                                                {stranger_, "CSSMERR_TP_NOT_TRUSTED"}};
    std::sort(expected.begin(), expected.end(),
              [](const auto& a, const auto& b) { return a.first.sha1_hex() < b.first.sha1_hex(); });
    QString all = "Policy: X.509 Basic\n  Matching identities\n";
    QString valid;
    int index = 0, valid_index = 0;
    for (const auto& [cert, reason] : expected) {
        const QString name = QString::fromStdString(mactools::crypto::display_name(cert.cert.get()).value_or(""));
        all += QStringLiteral("%1) %2 \"%3\"").arg(++index, 3).arg(cert.sha1_hex(), name)
            + (reason.isEmpty() ? QString() : " (" + reason + ")") + "\n";
        if (reason.isEmpty())
            valid += QStringLiteral("%1) %2 \"%3\"\n").arg(++valid_index, 3).arg(cert.sha1_hex(), name);
    }
    valid += "     3 valid identities found\n";
    all += "     5 identities found\n\n  Valid identities only\n" + valid;

    const ToolResult listing = run_tool(QStringLiteral("security"), {"find-identity", "-p", "basic"}, environment());
    QFile::remove(keychain_ + "/keyless.pem");
    QCOMPARE(listing.exit_code, 0);
    QCOMPARE(QString::fromUtf8(listing.out), all);
    const ToolResult valid_only
        = run_tool(QStringLiteral("security"), {"find-identity", "-v", "-p", "basic"}, environment());
    QCOMPARE(QString::fromUtf8(valid_only.out), valid);
}

void TestSigning::signs_and_checks_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("identity");
    QTest::addColumn<QStringList>("timestamp");
    QTest::addColumn<TestCert>("leaf");
    QTest::addColumn<TestCert>("issuer");
    QTest::addColumn<QString>("status");
    // Apple's marks under a root the user trusts: trusted, not Apple's (classifies_signers).
    QTest::newRow("pkgbuild, Developer ID marks under a root of the user's, by name prefix")
        << "pkgbuild"
        << "Developer ID Installer: Test" << QStringList{"--timestamp=none"} << developer_ << root_
        << "signed by a certificate trusted by this system";
    QTest::newRow("productsign, trusted chain without the marks, by SHA-1")
        << "productsign" << plain_.sha1_hex().toLower() << QStringList{"--timestamp=none"} << plain_ << root_
        << "signed by a certificate trusted by this system";
    QTest::newRow("pkgbuild, untrusted chain, by exact name")
        << "pkgbuild"
        << "Developer ID Installer: Stranger (TEAM4)" << QStringList{"--timestamp=none"} << stranger_ << stranger_root_
        << "signed by untrusted certificate";
}

void TestSigning::signs_and_checks()
{
    QFETCH(QString, tool);
    QFETCH(QString, identity);
    QFETCH(QStringList, timestamp);
    QFETCH(TestCert, leaf);
    QFETCH(TestCert, issuer);
    QFETCH(QString, status);
    const QString output = work_.filePath(QStringLiteral("signed.pkg"));
    QFile::remove(output);
    const QStringList args = tool == "pkgbuild"
        ? QStringList{"--root", root_folder_, "--identifier", "com.example.signed", "--sign", identity} + timestamp
            + QStringList{output}
        : QStringList{"--sign", identity} + timestamp + QStringList{unsigned_, output};

    const ToolResult signed_ = run_tool(tool, args, environment());
    QCOMPARE(signed_.exit_code, 0);
    const QString name = QString::fromStdString(mactools::crypto::display_name(leaf.cert.get()).value_or(""));
    const QString issuer_name = QString::fromStdString(mactools::crypto::display_name(issuer.cert.get()).value_or(""));
    const QString out = QString::fromUtf8(signed_.out);
    if (tool == "pkgbuild")
        QVERIFY2(out.contains("pkgbuild: Signing package with identity \"" + name + "\" from keychain " + keychain_
                              + "\npkgbuild: Adding certificate \"" + issuer_name + "\"\npkgbuild: Wrote package to "
                              + output + "\n"),
                 qPrintable(out));
    else
        QCOMPARE(out,
                 "productsign: signing product with identity \"" + name + "\" from keychain " + keychain_
                     + "\nproductsign: adding certificate \"" + issuer_name
                     + "\"\nproductsign: Wrote signed product archive to " + output + "\n");
    // No timestamp asked, nothing said about one (tst_signing_timestamps asks an authority).
    QVERIFY2(signed_.err.isEmpty(), signed_.err.constData());

    const ToolResult checked = run_tool(QStringLiteral("pkgutil"), {"--check-signature", output}, environment());
    QCOMPARE(QString::fromUtf8(checked.out), chain_report("signed.pkg", status, {leaf, issuer}));
    QCOMPARE(checked.exit_code, 0);

    // A trusted chain installs; an untrusted one only with -allowUntrusted. The log says which.
    check_installer_trust(output, status != "signed by untrusted certificate");
    QVERIFY(
        read_whole(work_.filePath(QStringLiteral("install.log"))).contains(("Package signature: " + status).toUtf8()));
}

void TestSigning::reports_unsigned_and_expired()
{
    const ToolResult unsigned_check
        = run_tool(QStringLiteral("pkgutil"), {"--check-signature", unsigned_}, environment());
    QCOMPARE(unsigned_check.out, QByteArray("Package \"unsigned.pkg\":\n   Status: no signature\n"));
    QCOMPARE(unsigned_check.exit_code, 1);

    // An identity cannot sign once expired, so the library signs as it would have while valid.
    const QString lapsed = work_.filePath(QStringLiteral("lapsed.pkg"));
    mactools::signing::sign_package(unsigned_.toStdString(), lapsed.toStdString(), identity_of(expired_, {root_}), {});
    const ToolResult checked = run_tool(QStringLiteral("pkgutil"), {"--check-signature", lapsed}, environment());
    QCOMPARE(QString::fromUtf8(checked.out),
             chain_report("lapsed.pkg", "signed by a certificate that has since expired", {expired_, root_}));
    check_installer_trust(lapsed, false);
}

void TestSigning::judges_chains_and_timestamps_data()
{
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    const std::int64_t lapsed_at = now - 10 * 86400; // while expired_ was valid
    QTest::addColumn<TestCert>("leaf");
    QTest::addColumn<QList<TestCert>>("stored"); // the chain the package carries after its leaf
    QTest::addColumn<TestCert>("authority"); // the timestamp authority; none when it has no key
    QTest::addColumn<QString>("token"); // "" as issued, "other bytes": over other bytes, "changed": a byte changed
    QTest::addColumn<qint64>("stamped_at");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QList<TestCert>>("shown");
    QTest::addColumn<QString>("timestamp_line");
    // The test's root is no Apple root: a Developer ID mark earns "trusted" (classifies_signers).
    const QString developer = QStringLiteral("signed by a certificate trusted by this system");
    const QString lapsed = QStringLiteral("signed by a certificate that has since expired");
    const QString not_over = QStringLiteral("signature is invalid (the timestamp token is not over this signature)");
    const QString altered
        = QStringLiteral("signature is invalid (the timestamp token's own signature does not verify)");
    QTest::newRow("only the leaf stored: the chain is completed from the trust folder")
        << developer_ << QList<TestCert>{} << TestCert{} << QString() << qint64(0) << developer
        << QList<TestCert>{developer_, root_} << QString();
    const std::int64_t earlier = now - 20 * 86400;
    QTest::newRow("timestamped by a trusted authority")
        << developer_ << QList<TestCert>{root_} << authority_ << QString() << qint64(earlier) << developer
        << QList<TestCert>{developer_, root_} << utc(earlier);
    QTest::newRow("expired after a trusted timestamp")
        << expired_ << QList<TestCert>{root_} << authority_ << QString() << qint64(lapsed_at) << developer
        << QList<TestCert>{expired_, root_} << utc(lapsed_at);
    // The authority's certificate is judged at the token's time, as the signer's is after it:
    // an authority's certificate lives weeks, what it signed while valid stays signed.
    QTest::newRow("timestamped by an authority whose certificate has since expired")
        << developer_ << QList<TestCert>{root_} << retired_authority_ << QString() << qint64(lapsed_at) << developer
        << QList<TestCert>{developer_, root_} << utc(lapsed_at);
    QTest::newRow("expired, timestamped by an authority whose certificate has since expired")
        << expired_ << QList<TestCert>{root_} << retired_authority_ << QString() << qint64(lapsed_at) << developer
        << QList<TestCert>{expired_, root_} << utc(lapsed_at);
    QTest::newRow("expired, the authority's certificate not yet valid at the token's time")
        << expired_ << QList<TestCert>{root_} << late_authority_ << QString() << qint64(lapsed_at) << lapsed
        << QList<TestCert>{expired_, root_} << QString();
    QTest::newRow("expired, timestamped by an untrusted authority")
        << expired_ << QList<TestCert>{root_} << stranger_authority_ << QString() << qint64(lapsed_at) << lapsed
        << QList<TestCert>{expired_, root_} << QString();
    // A token that is not the authority's answer for this signature makes the signature invalid,
    // whatever the certificate's dates: it never vouches for a time.
    QTest::newRow("token over other bytes")
        << developer_ << QList<TestCert>{root_} << authority_ << "other bytes" << qint64(earlier) << not_over
        << QList<TestCert>{developer_, root_} << QString();
    QTest::newRow("a byte of the token changed")
        << developer_ << QList<TestCert>{root_} << authority_ << "changed" << qint64(earlier) << altered
        << QList<TestCert>{developer_, root_} << QString();
    QTest::newRow("expired, token over other bytes")
        << expired_ << QList<TestCert>{root_} << authority_ << "other bytes" << qint64(lapsed_at) << not_over
        << QList<TestCert>{expired_, root_} << QString();
    QTest::newRow("expired, a byte of the token changed")
        << expired_ << QList<TestCert>{root_} << authority_ << "changed" << qint64(lapsed_at) << altered
        << QList<TestCert>{expired_, root_} << QString();
    QTest::newRow("expired, timestamp before the certificate was valid")
        << expired_ << QList<TestCert>{root_} << authority_ << QString() << qint64(now - 60 * 86400) << lapsed
        << QList<TestCert>{expired_, root_} << utc(now - 60 * 86400);
    QTest::newRow("Apple's names on a software-signing chain, its root from the trust folder")
        << apple_leaf_ << QList<TestCert>{apple_ca_} << TestCert{} << QString() << qint64(0) << developer
        << QList<TestCert>{apple_leaf_, apple_ca_, apple_root_} << QString();
}

void TestSigning::judges_chains_and_timestamps()
{
    QFETCH(TestCert, leaf);
    QFETCH(QList<TestCert>, stored);
    QFETCH(TestCert, authority);
    QFETCH(QString, token);
    QFETCH(qint64, stamped_at);
    QFETCH(QString, status);
    QFETCH(QList<TestCert>, shown);
    QFETCH(QString, timestamp_line);
    mactools::signing::SigningOptions options;
    if (authority.key)
        options.timestamp = [&](const std::vector<std::uint8_t>& value) {
            std::vector<std::uint8_t> stamped = value;
            if (token == "other bytes")
                stamped.push_back(0);
            std::vector<std::uint8_t> issued = make_timestamp_token(authority, stamped, stamped_at);
            if (token == "changed")
                issued[issued.size() - 40] ^= 0x01; // inside the authority's signature value, the token's last field
            return issued;
        };
    const QString output = work_.filePath(QStringLiteral("judged.pkg"));
    mactools::signing::sign_package(unsigned_.toStdString(), output.toStdString(), identity_of(leaf, stored), options);

    const ToolResult checked = run_tool(QStringLiteral("pkgutil"), {"--check-signature", output}, environment());
    QCOMPARE(QString::fromUtf8(checked.out), chain_report("judged.pkg", status, shown, timestamp_line));
    if (!status.startsWith("signature is invalid")) {
        QCOMPARE(checked.exit_code, 0);
        check_installer_trust(output, status != "signed by a certificate that has since expired");
        return;
    }
    // An invalid signature is refused as changed, -allowUntrusted or not, and nothing is written.
    QCOMPARE(checked.exit_code, 1);
    for (const QStringList& extra : {QStringList{}, QStringList{"-allowUntrusted"}}) {
        QTemporaryDir target;
        const ToolResult installed = run_tool(
            QStringLiteral("installer"), QStringList{"-pkg", output, "-target", target.path()} + extra, environment());
        QCOMPARE(installed.exit_code, 1);
        QVERIFY2(installed.out.contains("installer: Error - the package's signature is invalid ("
                                        + status.mid(int(qstrlen("signature is invalid ("))).toUtf8()),
                 installed.out.constData());
        QVERIFY(QDir(target.path()).isEmpty());
    }
}

// What a verified signature is called, judged by the library with the set of Apple's roots
// handed in: the test's own "Apple" root stands in for Apple's. "Issued by Apple for
// distribution" needs a Developer ID leaf, a Developer ID intermediate and one of those roots;
// a leaf that may not sign code is no trusted signer, whoever issued it.
void TestSigning::classifies_signers_data()
{
    QTest::addColumn<TestCert>("leaf");
    QTest::addColumn<QList<TestCert>>("stored"); // after the leaf
    QTest::addColumn<bool>("apple_root_is_apple"); // the stand-in root is in the set handed in
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("installs"); // without -allowUntrusted
    const TestCert intermediate
        = make_developer_id_authority(QStringLiteral("Developer ID Certification Authority"), apple_root_);
    const TestCert unmarked
        = make_developer_id_authority(QStringLiteral("Developer ID Certification Authority"), apple_root_, false);
    const CertificateFields developer_fields{QStringLiteral("Developer ID Installer: Real (TEAM5)"), -1, 30, true};
    const TestCert developer = make_leaf(developer_fields, intermediate);
    const TestCert below_unmarked = make_leaf(developer_fields, unmarked);
    const TestCert directly = make_leaf(developer_fields, apple_root_);
    const QString apple_distribution
        = QStringLiteral("signed by a developer certificate issued by Apple for distribution");
    const QString trusted = QStringLiteral("signed by a certificate trusted by this system");
    const QString untrusted = QStringLiteral("signed by untrusted certificate");
    QTest::newRow("Developer ID leaf and intermediate, Apple's root")
        << developer << QList<TestCert>{intermediate} << true << apple_distribution << true;
    QTest::newRow("the same chain, its root trusted but not Apple's")
        << developer << QList<TestCert>{intermediate} << false << trusted << true;
    QTest::newRow("Developer ID leaf under an intermediate without the mark")
        << below_unmarked << QList<TestCert>{unmarked} << true << trusted << true;
    QTest::newRow("Developer ID leaf issued by the root itself")
        << directly << QList<TestCert>{} << true << trusted << true;
    QTest::newRow("Apple's software-signing chain, Apple's root")
        << apple_leaf_ << QList<TestCert>{apple_ca_} << true << QStringLiteral("signed Apple Software") << true;
    QTest::newRow("Apple's names, a root not Apple's")
        << apple_leaf_ << QList<TestCert>{apple_ca_} << false << trusted << true;
    const auto leaf_with = [this](const char* name, const char* key_usage, const char* extended) {
        return make_leaf_with_usage(QString::fromLatin1(name), QString::fromLatin1(key_usage),
                                    QString::fromLatin1(extended), root_);
    };
    QTest::newRow("a TLS server's certificate")
        << leaf_with("www.example.com", "critical,digitalSignature,keyEncipherment", "serverAuth")
        << QList<TestCert>{root_} << false << untrusted << false;
    QTest::newRow("a key for encipherment only") << leaf_with("Encipherment Only", "critical,keyEncipherment", "")
                                                 << QList<TestCert>{root_} << false << untrusted << false;
    QTest::newRow("extended key usage code signing")
        << leaf_with("Code Signer", "critical,digitalSignature", "codeSigning") << QList<TestCert>{root_} << false
        << trusted << true;
    QTest::newRow("Apple's package-signing purpose")
        << leaf_with("Package Signer", "critical,digitalSignature", "1.2.840.113635.100.4.13") << QList<TestCert>{root_}
        << false << trusted << true;
    QTest::newRow("no key usage stated") << leaf_with("No Usage Stated", "", "") << QList<TestCert>{root_} << false
                                         << trusted << true;
}

void TestSigning::classifies_signers()
{
    QFETCH(TestCert, leaf);
    QFETCH(QList<TestCert>, stored);
    QFETCH(bool, apple_root_is_apple);
    QFETCH(QString, status);
    QFETCH(bool, installs);
    const QString output = work_.filePath(QStringLiteral("classified.pkg"));
    mactools::signing::sign_package(unsigned_.toStdString(), output.toStdString(), identity_of(leaf, stored), {});

    mactools::signing::TrustStore trust = mactools::signing::TrustStore::for_keychain(keychain_.toStdString(), false);
    if (apple_root_is_apple) {
        const std::vector<std::uint8_t> fingerprint = mactools::crypto::sha256_fingerprint(apple_root_.cert.get());
        mactools::signing::Sha256Fingerprint root{};
        std::copy(fingerprint.begin(), fingerprint.end(), root.begin());
        trust.set_apple_roots({root});
    }
    const mactools::signing::SignatureReport report
        = mactools::signing::check_package_signature(output.toStdString(), trust);
    QCOMPARE(QString::fromStdString(mactools::signing::status_text(report)), status);
    QCOMPARE(mactools::signing::is_trusted(report.status), installs);

    // The shipped tools know only Apple's real roots: the stand-in root earns "trusted" at most.
    const ToolResult checked = run_tool(QStringLiteral("pkgutil"), {"--check-signature", output}, environment());
    QCOMPARE(checked.exit_code, 0);
    const QString shown = installs ? QStringLiteral("signed by a certificate trusted by this system") : status;
    QVERIFY2(checked.out.contains(("   Status: " + shown + "\n").toUtf8()), checked.out.constData());
    check_installer_trust(output, installs);
}

void TestSigning::verifies_independently_data()
{
    QTest::addColumn<TestCert>("leaf");
    QTest::addColumn<bool>("check_chain"); // openssl refuses Apple's critical mark it does not know
    QTest::newRow("Developer ID leaf") << developer_ << false;
    QTest::newRow("plain leaf, chain checked") << plain_ << true;
}

void TestSigning::verifies_independently()
{
    QFETCH(TestCert, leaf);
    QFETCH(bool, check_chain);
    if (!have("openssl") || !have("bsdtar") || !have("7zz"))
        SKIP_OR_FAIL_IN_CI("openssl, bsdtar and 7zz are needed to check a signed package independently");
    const QString name = QString::fromStdString(mactools::crypto::display_name(leaf.cert.get()).value_or(""));
    const QString package = sign_with_pkgbuild(name, work_.filePath(QStringLiteral("independent.pkg")));
    const PackageParts parts = split_package(read_whole(package));
    QVERIFY(!parts.toc_xml.isEmpty());
    QCOMPARE(parts.checksum(), QCryptographicHash::hash(parts.toc_compressed, QCryptographicHash::Sha1));

    QTemporaryDir cut;
    const QByteArray cms = parts.slot_bytes("x-signature");
    QVERIFY(der_length(cms) > 0 && der_length(cms) <= cms.size());
    QVERIFY(cms.mid(der_length(cms)).count('\0') == cms.size() - der_length(cms)); // zero padding only
    make_file(cut.filePath("toc.z"), parts.toc_compressed);
    make_file(cut.filePath("checksum.bin"), parts.checksum());
    make_file(cut.filePath("rsa.bin"), parts.slot_bytes("signature"));
    make_file(cut.filePath("cms.der"), cms.left(der_length(cms)));
    make_file(cut.filePath("leafpub.pem"), leaf.key_pem());
    make_file(cut.filePath("ca.pem"), root_.pem());
    QCOMPARE(parts.slot("signature"), qMakePair(qint64(20), qint64(256)));

    const ToolResult rsa = run_tool("openssl",
                                    {"dgst", "-sha1", "-verify", cut.filePath("leafpub.pem"), "-signature",
                                     cut.filePath("rsa.bin"), cut.filePath("toc.z")});
    QVERIFY2(rsa.exit_code == 0 && rsa.out.contains("Verified OK"), rsa.out + rsa.err);
    QStringList cms_args = {"cms",
                            "-verify",
                            "-binary",
                            "-inform",
                            "DER",
                            "-in",
                            cut.filePath("cms.der"),
                            "-content",
                            cut.filePath("checksum.bin"),
                            "-out",
                            cut.filePath("content.out")};
    cms_args
        += check_chain ? QStringList{"-CAfile", cut.filePath("ca.pem"), "-purpose", "any"} : QStringList{"-noverify"};
    const ToolResult cms_check = run_tool("openssl", cms_args);
    QVERIFY2(cms_check.exit_code == 0, cms_check.err.constData());
    const ToolResult signer
        = run_tool("openssl", {"cms", "-cmsout", "-print", "-inform", "DER", "-in", cut.filePath("cms.der")});
    QVERIFY(signer.out.contains("sha256")); // the digest algorithm
    QVERIFY(signer.out.contains("signingTime"));

    const ToolResult listed = run_tool("bsdtar", {"-tf", package});
    QCOMPARE(listed.out, QByteArray("Bom\nPayload\nPackageInfo\n"));
    const ToolResult listed7 = run_tool("7zz", {"l", "-txar", package});
    QCOMPARE(listed7.exit_code, 0);
    QVERIFY(listed7.out.contains("PackageInfo") && listed7.out.contains("Payload"));
}

void TestSigning::refuses_tampered_packages_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QByteArray>("reported"); // in pkgutil's output and the installer's refusal
    QTest::newRow("TOC changed, its checksum made to match") << "toc" << QByteArray("signature is invalid (the RSA");
    QTest::newRow("certificate swapped") << "certificate" << QByteArray("signature is invalid (the RSA");
    QTest::newRow("CMS over other bytes") << "cms" << QByteArray("signature is invalid (the CMS signature does not");
    // The checksum is compared before the stored TOC is inflated, so the flipped byte is
    // reported as such and not as whatever zlib makes of it.
    QTest::newRow("byte of the stored TOC flipped")
        << "flip" << QByteArray("package is invalid (checksum did not verify)");
}

void TestSigning::refuses_tampered_packages()
{
    QFETCH(QString, change);
    QFETCH(QByteArray, reported);
    const QString original = sign_with_pkgbuild(QStringLiteral("Developer ID Installer: Test Org"),
                                                work_.filePath(QStringLiteral("to-tamper.pkg")));
    const QByteArray bytes = read_whole(original);
    PackageParts parts = split_package(bytes);
    QByteArray tampered;
    if (change == "toc") {
        parts.toc_xml.replace("<mode>0644</mode>", "<mode>4755</mode>");
        tampered = parts.reassembled();
    } else if (change == "certificate") {
        const QByteArray theirs = developer_.der().toBase64();
        const QByteArray ours = stranger_.der().toBase64();
        QByteArray compact = parts.toc_xml;
        compact.replace("\n", "");
        QVERIFY(compact.contains(theirs));
        // Our TOC wraps base64 at 72 columns: swap the leaf line by line.
        for (qsizetype i = 0; i < theirs.size(); i += 72)
            parts.toc_xml.replace(theirs.mid(i, 72), ours.mid(i, 72));
        tampered = parts.reassembled();
    } else if (change == "cms") {
        const auto [offset, size] = parts.slot("x-signature");
        std::vector<std::uint8_t> other = mactools::signing::cms_signature(identity_of(developer_, {root_}),
                                                                           std::vector<std::uint8_t>(20, 0x5a), {});
        other.resize(std::size_t(size), 0);
        tampered = bytes;
        tampered.replace(bytes.size() - parts.heap.size() + offset, size,
                         QByteArray(reinterpret_cast<const char*>(other.data()), qsizetype(other.size())));
    } else {
        tampered = bytes;
        tampered[28 + parts.toc_compressed.size() / 2] = char(tampered[28 + parts.toc_compressed.size() / 2] ^ 0x01);
    }
    const QString package = work_.filePath(QStringLiteral("tampered.pkg"));
    make_file(package, tampered);

    const ToolResult checked = run_tool(QStringLiteral("pkgutil"), {"--check-signature", package}, environment());
    QCOMPARE(checked.exit_code, 1);
    QVERIFY2(checked.out.contains("   Status: " + reported), checked.out + checked.err);

    QTemporaryDir target;
    const ToolResult installed
        = run_tool(QStringLiteral("installer"), {"-pkg", package, "-target", target.path()}, environment());
    QVERIFY(installed.exit_code != 0);
    QVERIFY2(installed.out.contains("installer: Error - ") && installed.out.contains(reported),
             installed.out.constData());
    QCOMPARE(describe_tree(target.path()), QStringList()); // nothing written, not even the private folder
}

void TestSigning::refuses_unusable_identities_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("identity");
    QTest::addColumn<QString>("error");
    const QString none = QStringLiteral("Could not find appropriate signing identity for \u201c%1\u201d.");
    QTest::newRow("pkgbuild, no such identity") << "pkgbuild"
                                                << "Nobody" << none.arg("Nobody");
    QTest::newRow("productsign, no such identity") << "productsign"
                                                   << "Nobody" << none.arg("Nobody");
    QTest::newRow("pkgbuild, expired identity")
        << "pkgbuild"
        << "Developer ID Installer: Lapsed (TEAM3)" << none.arg("Developer ID Installer: Lapsed (TEAM3)");
    QTest::newRow("productsign, several identities match")
        << "productsign"
        << "Developer ID Installer: "
        << QStringLiteral("\u201cDeveloper ID Installer: \u201d matches more than one signing identity");
}

void TestSigning::refuses_unusable_identities()
{
    QFETCH(QString, tool);
    QFETCH(QString, identity);
    QFETCH(QString, error);
    QTemporaryDir out;
    const QString output = out.filePath(QStringLiteral("never.pkg"));
    const QStringList args = tool == "pkgbuild"
        ? QStringList{"--root", root_folder_, "--identifier", "com.example.signed", "--sign", identity, output}
        : QStringList{"--sign", identity, unsigned_, output};
    const ToolResult refused = run_tool(tool, args, environment());
    QCOMPARE(refused.exit_code, 1);
    QVERIFY2(QString::fromUtf8(refused.err).startsWith(tool + ": error: " + error), refused.err.constData());
    QCOMPARE(files_in(out.path()), QStringList()); // not even a partial file
}

void TestSigning::signs_reproducibly()
{
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("SOURCE_DATE_EPOCH"), QStringLiteral("1700000000"));
    QList<QByteArray> built, resigned;
    for (int run = 0; run < 2; ++run) {
        QTemporaryDir out;
        const QString package = out.filePath(QStringLiteral("same.pkg"));
        QCOMPARE(run_tool(QStringLiteral("pkgbuild"),
                          {"--root", root_folder_, "--identifier", "com.example.signed", "--sign", "Example Signer",
                           "--timestamp=none", package},
                          env)
                     .exit_code,
                 0);
        built << read_whole(package);
        QCOMPARE(run_tool(QStringLiteral("productsign"),
                          {"--sign", "Example Signer", "--timestamp=none", unsigned_, out.filePath("resigned.pkg")},
                          env)
                     .exit_code,
                 0);
        resigned << read_whole(out.filePath("resigned.pkg"));
    }
    QVERIFY(!built[0].isEmpty() && built[0] == built[1]);
    QVERIFY(!resigned[0].isEmpty() && resigned[0] == resigned[1]);
}

// productsign replaces a signature a package already has, and signs a product archive
// made on a Mac (members in folders) with every member moved behind the new slots.
void TestSigning::resigns_signed_and_mac_made_packages()
{
    const QString first = sign_with_pkgbuild(QStringLiteral("Developer ID Installer: Test Org"),
                                             work_.filePath(QStringLiteral("first.pkg")));
    const QString product = QStringLiteral(MAC_MADE_DIR "/sample-product.pkg");
    for (const QString& input : {first, product}) {
        const QString output = work_.filePath(QStringLiteral("resigned.pkg"));
        QCOMPARE(run_tool(QStringLiteral("productsign"),
                          {"--sign", "Example Signer", "--timestamp=none", input, output}, environment())
                     .exit_code,
                 0);
        const ToolResult checked = run_tool(QStringLiteral("pkgutil"), {"--check-signature", output}, environment());
        QCOMPARE(QString::fromUtf8(checked.out),
                 chain_report("resigned.pkg", "signed by a certificate trusted by this system", {plain_, root_}));
        const QByteArray toc = split_package(read_whole(output)).toc_xml;
        QCOMPARE(toc.count("<signature "), 1);
        QCOMPARE(toc.count("<x-signature "), 1);
        const ToolResult before = run_tool(QStringLiteral("pkgutil"), {"--payload-files", input}, environment());
        const ToolResult after = run_tool(QStringLiteral("pkgutil"), {"--payload-files", output}, environment());
        QCOMPARE(after.exit_code, 0);
        QCOMPARE(after.out, before.out);
        QVERIFY(!after.out.isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestSigning)
#include "tst_signing.moc"
