// From an unsigned app to a package ready to upload, on Linux: the pre-check refuses the app,
// our codesign signs it with a Developer-ID-like identity (hardened runtime, a timestamp from a
// local authority), pkgbuild signs the package, and the pre-check, with the test's root standing
// in for Apple's, finds nothing left to reject. Then what it now judges of a signed app: a
// changed Info.plist and a changed sealed resource.
#include "local_timestamp_authority.h"
#include "notary_check.h"
#include "notary_messages.h"
#include "test_signing_chain.h"
#include "tool_runner.h"
#include "trust_store.h"
#include "unsigned_macho.h"

#include <QDir>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace notary = mactools::notary;

namespace {

QByteArray info_plist()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleExecutable</key>\n\t<string>App</string>\n"
           "\t<key>CFBundleIdentifier</key>\n\t<string>com.example.app</string>\n"
           "\t<key>CFBundleShortVersionString</key>\n\t<string>1.0</string>\n"
           "\t<key>CFBundleVersion</key>\n\t<string>1</string>\n</dict>\n</plist>\n";
}

QStringList messages_of(const notary::Report& report)
{
    QStringList out;
    for (const notary::Finding& finding : report.findings)
        out << QString::fromStdString(finding.path + " " + finding.message + " (" + finding.detail + ")");
    return out;
}

} // namespace

class TestSignedForNotarization : public QObject {
    Q_OBJECT

    QTemporaryDir work_;
    TestCert root_, developer_ca_, application_, installer_, stamper_;
    std::unique_ptr<LocalTimestampAuthority> tsa_;
    QProcessEnvironment env_;

    mactools::signing::TrustStore apple_like_trust() const
    {
        mactools::signing::TrustStore trust
            = mactools::signing::TrustStore::for_keychain(work_.filePath("keychain").toStdString(), false);
        const std::vector<std::uint8_t> digest = mactools::crypto::sha256_fingerprint(root_.cert.get());
        mactools::signing::Sha256Fingerprint fingerprint{};
        std::copy(digest.begin(), digest.end(), fingerprint.begin());
        trust.set_apple_roots({fingerprint});
        return trust;
    }

    QString make_app(const QString& name)
    {
        const QString app = work_.filePath(name) + "/App.app";
        QDir(work_.filePath(name)).removeRecursively();
        make_file(app + "/Contents/Info.plist", info_plist());
        make_file(app + "/Contents/MacOS/App",
                  test_macho::unsigned_universal(
                      {test_macho::UnsignedSlice{}, test_macho::UnsignedSlice{test_macho::kCpuX86_64Type}}),
                  0755);
        make_file(app + "/Contents/Resources/readme.txt", "read me\n");
        return app;
    }

    void sign(const QString& app)
    {
        const ToolResult signed_app = run_tool(
            QStringLiteral("codesign"),
            {"--sign", "Developer ID Application: Example", "--options", "runtime", "--timestamp", app}, env_);
        QVERIFY2(signed_app.exit_code == 0, signed_app.err.constData());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(work_.isValid());
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            SKIP_OR_FAIL_IN_CI("the openssl command is not installed: the local timestamp authority needs it");
        root_ = make_root(QStringLiteral("Readiness Test Root"));
        developer_ca_ = make_developer_id_authority(QStringLiteral("Developer ID Certification Authority"), root_);
        application_ = make_developer_id_application(QStringLiteral("Developer ID Application: Example (TEAM123456)"),
                                                     QStringLiteral("TEAM123456"), developer_ca_);
        installer_
            = make_leaf({QStringLiteral("Developer ID Installer: Example (TEAM123456)"), -1, 30, true}, developer_ca_);
        stamper_ = make_timestamp_authority(QStringLiteral("Readiness Timestamps"), root_);
        QDir().mkpath(work_.filePath("tsa"));
        tsa_ = std::make_unique<LocalTimestampAuthority>(stamper_.pem(), stamper_.private_key_pem(),
                                                         work_.filePath("tsa"));
        QVERIFY2(tsa_->listening(), qPrintable(tsa_->error()));
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert(QStringLiteral("CRATEMOOR_KEYCHAIN_DIR"), work_.filePath("keychain"));
        env_.insert(QStringLiteral("CRATEMOOR_TIMESTAMP_URL"), tsa_->url());
        for (const TestCert* leaf : {&application_, &installer_}) {
            make_file(work_.filePath("id.p12"), make_p12(*leaf, {developer_ca_, root_}, "pw"));
            const ToolResult imported
                = run_tool(QStringLiteral("security"), {"import", work_.filePath("id.p12"), "-P", "pw"}, env_);
            QVERIFY2(imported.exit_code == 0, imported.err.constData());
        }
        make_file(work_.filePath("keychain/trust/root.pem"), root_.pem());
    }

    void unsigned_app_to_a_package_ready_to_upload()
    {
        const QString app = make_app("ready");
        const QStringList before = messages_of(notary::check_for_notarization(app.toStdString(), apple_like_trust()));
        QVERIFY2(before.filter("The binary is not signed.").size() == 2, qPrintable(before.join('\n')));

        sign(app);
        const QStringList signed_app
            = messages_of(notary::check_for_notarization(app.toStdString(), apple_like_trust()));
        QVERIFY2(signed_app.isEmpty(), qPrintable(signed_app.join('\n')));

        const QString package = work_.filePath("App.pkg");
        const ToolResult built = run_tool(QStringLiteral("pkgbuild"),
                                          {"--component", app, "--install-location", "/Applications", "--sign",
                                           "Developer ID Installer: Example", "--timestamp", package},
                                          env_);
        QVERIFY2(built.exit_code == 0, built.err.constData());
        const QStringList ready
            = messages_of(notary::check_for_notarization(package.toStdString(), apple_like_trust()));
        QVERIFY2(ready.isEmpty(), qPrintable(ready.join('\n')));
    }

    // A signed app changed afterwards: the pre-check says its signature is invalid, and why.
    void judges_a_changed_app_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("detail");
        QTest::newRow("Info.plist") << "Contents/Info.plist"
                                    << "invalid Info.plist";
        QTest::newRow("sealed resource") << "Contents/Resources/readme.txt"
                                         << "file modified: App.app/Contents/Resources/readme.txt";
        QTest::newRow("resource added") << "Contents/Resources/extra.txt"
                                        << "file added: App.app/Contents/Resources/extra.txt";
    }
    void judges_a_changed_app()
    {
        QFETCH(QString, file);
        QFETCH(QString, detail);
        const QString app = make_app("changed");
        sign(app);
        make_file(app + "/" + file, read_whole(app + "/" + file) + "changed\n");
        const notary::Report report = notary::check_for_notarization(app.toStdString(), apple_like_trust());
        const QStringList found = messages_of(report);
        QVERIFY2(found.size() >= 1, "nothing found");
        QVERIFY2(found.filter(notary::messages::kInvalidSignature).filter(detail).size() >= 1,
                 qPrintable(found.join('\n')));
    }
};

QTEST_GUILESS_MAIN(TestSignedForNotarization)
#include "tst_signed_for_notarization.moc"
