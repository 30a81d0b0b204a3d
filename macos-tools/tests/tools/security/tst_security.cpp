#include "test_certificate.h"

#include <QDir>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using KeychainFiles = QList<QPair<QString, QByteArray>>; // file name, content
Q_DECLARE_METATYPE(KeychainFiles)

namespace {

struct Run {
    int exit_code = -1;
    QString stdout;
    QString stderr;
};

Run run_security(const QStringList& args, const QProcessEnvironment& environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(SECURITY_PATH), args);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

QProcessEnvironment keychain_environment(const QString& folder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("CRATEMOOR_KEYCHAIN_DIR"), folder);
    return environment;
}

QString line(int index, const TestCertificate& cert, const QString& name, const QString& reason = {})
{
    QString text = QStringLiteral("%1) %2 \"%3\"").arg(index, 3).arg(cert.sha1_hex(), name);
    if (!reason.isEmpty())
        text += QStringLiteral(" (") + reason + QLatin1Char(')');
    return text + QLatin1Char('\n');
}

const QStringList VALID_ONLY
    = {QStringLiteral("find-identity"), QStringLiteral("-v"), QStringLiteral("-p"), QStringLiteral("basic")};

} // namespace

class TestSecurity : public QObject {
    Q_OBJECT

private slots:
    void lists_the_keychain_folder_data();
    void lists_the_keychain_folder();
    void finds_the_default_keychain_folder_data();
    void finds_the_default_keychain_folder();
    void refuses_what_it_does_not_know_data();
    void refuses_what_it_does_not_know();
    void escapes_control_characters_in_names_data();
    void escapes_control_characters_in_names();
};

void TestSecurity::lists_the_keychain_folder_data()
{
    QTest::addColumn<KeychainFiles>("files");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("expected");

    const QString installer_name = QStringLiteral("Developer ID Installer: Example (TEAMID)");
    const QString unicode_name = QStringLiteral("Apple Development: J\u00fcrgen \u00d8ster (AB12)");
    const TestCertificate installer = make_test_certificate(installer_name);
    const TestCertificate unicode = make_test_certificate(unicode_name);
    const TestCertificate other = make_test_certificate(QStringLiteral("Not in a .pem file"));
    const TestCertificate expired = make_test_certificate(QStringLiteral("Expired"), -30, -1);
    const TestCertificate future = make_test_certificate(QStringLiteral("Not Yet"), 10, 20);
    const TestCertificate nameless = make_test_certificate(QString());

    QTest::newRow("identities in file-name order")
        << KeychainFiles{{QStringLiteral("b.pem"), unicode.pem}, {QStringLiteral("a.pem"), installer.pem}} << VALID_ONLY
        << line(1, installer, installer_name) + line(2, unicode, unicode_name)
            + QStringLiteral("     2 valid identities found\n");
    QTest::newRow("unreadable and other files are skipped")
        << KeychainFiles{{QStringLiteral("broken.pem"),
                          "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n-----END CERTIFICATE-----\n"},
                         {QStringLiteral("empty.pem"), QByteArray()},
                         {QStringLiteral("binary.pem"), QByteArray("\x30\x82\xff\xff\x00", 5)},
                         {QStringLiteral("other.crt"), other.pem},
                         {QStringLiteral("z.pem"), installer.pem}}
        << VALID_ONLY << line(1, installer, installer_name) + QStringLiteral("     1 valid identities found\n");
    const KeychainFiles mixed = {{QStringLiteral("1.pem"), expired.pem},
                                 {QStringLiteral("2.pem"), future.pem},
                                 {QStringLiteral("3.pem"), installer.pem}};
    QTest::newRow("valid only") << mixed << VALID_ONLY
                                << line(1, installer, installer_name)
            + QStringLiteral("     1 valid identities found\n");
    QTest::newRow("every identity") << mixed
                                    << QStringList{QStringLiteral("find-identity"), QStringLiteral("-p"),
                                                   QStringLiteral("basic")}
                                    << QStringLiteral("Policy: X.509 Basic\n  Matching identities\n")
            + line(1, expired, QStringLiteral("Expired"), QStringLiteral("CSSMERR_TP_CERT_EXPIRED"))
            + line(2, future, QStringLiteral("Not Yet"), QStringLiteral("CSSMERR_TP_CERT_NOT_VALID_YET"))
            + line(3, installer, installer_name)
            + QStringLiteral("     3 identities found\n\n  Valid identities only\n")
            + line(1, installer, installer_name) + QStringLiteral("     1 valid identities found\n");
    QTest::newRow("no common name: the subject")
        << KeychainFiles{{QStringLiteral("n.pem"), nameless.pem}} << VALID_ONLY
        << line(1, nameless, QStringLiteral("O = Probe Org")) + QStringLiteral("     1 valid identities found\n");
    QTest::newRow("empty folder") << KeychainFiles{} << VALID_ONLY << QStringLiteral("     0 valid identities found\n");
}

void TestSecurity::lists_the_keychain_folder()
{
    QFETCH(KeychainFiles, files);
    QFETCH(QStringList, args);
    QFETCH(QString, expected);

    QTemporaryDir keychain;
    for (const auto& [name, content] : files)
        QVERIFY(write_test_file(keychain.filePath(name), content));

    const Run run = run_security(args, keychain_environment(keychain.path()));
    QCOMPARE(run.stdout, expected);
    QCOMPARE(run.stderr, QString());
    QCOMPARE(run.exit_code, 0);
}

void TestSecurity::finds_the_default_keychain_folder_data()
{
    QTest::addColumn<QString>("variable"); // set to the temporary folder; the others are unset
    QTest::addColumn<QString>("keychain"); // the folder's path under it
    QTest::newRow("named folder") << QStringLiteral("CRATEMOOR_KEYCHAIN_DIR") << QString();
    QTest::newRow("data home") << QStringLiteral("XDG_DATA_HOME") << QStringLiteral("/cratemoor/keychain");
    QTest::newRow("home") << QStringLiteral("HOME") << QStringLiteral("/.local/share/cratemoor/keychain");
    QTest::newRow("missing folder") << QStringLiteral("HOME") << QString();
}

void TestSecurity::finds_the_default_keychain_folder()
{
    QFETCH(QString, variable);
    QFETCH(QString, keychain);

    QTemporaryDir root;
    const TestCertificate cert = make_test_certificate(QStringLiteral("Probe"));
    const bool expect_identity = !keychain.isEmpty() || variable == QLatin1String("CRATEMOOR_KEYCHAIN_DIR");
    if (expect_identity) {
        QVERIFY(QDir().mkpath(root.path() + keychain));
        QVERIFY(write_test_file(root.path() + keychain + QStringLiteral("/id.pem"), cert.pem));
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"CRATEMOOR_KEYCHAIN_DIR", "XDG_DATA_HOME", "HOME"})
        environment.remove(QLatin1String(name));
    environment.insert(variable, root.path());
    const Run run = run_security(VALID_ONLY, environment);

    QCOMPARE(run.exit_code, 0);
    QCOMPARE(run.stdout,
             expect_identity
                 ? line(1, cert, QStringLiteral("Probe")) + QStringLiteral("     1 valid identities found\n")
                 : QStringLiteral("     0 valid identities found\n"));
}

void TestSecurity::refuses_what_it_does_not_know_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no command") << QStringList{};
    QTest::newRow("other command") << QStringList{QStringLiteral("dump-keychain")};
    QTest::newRow("unknown option") << QStringList{QStringLiteral("find-identity"), QStringLiteral("-x")};
    QTest::newRow("unknown policy") << QStringList{QStringLiteral("find-identity"), QStringLiteral("-p"),
                                                   QStringLiteral("nosuch")};
    QTest::newRow("policy missing") << QStringList{QStringLiteral("find-identity"), QStringLiteral("-v"),
                                                   QStringLiteral("-p")};
}

void TestSecurity::refuses_what_it_does_not_know()
{
    QFETCH(QStringList, args);
    QTemporaryDir keychain;
    const Run run = run_security(args, keychain_environment(keychain.path()));
    QVERIFY(run.exit_code > 0);
    QCOMPARE(run.stdout, QString());
    QVERIFY(run.stderr.startsWith(QLatin1String("security: ")));
}

// A certificate's name is anyone's to choose: whatever it holds, each identity takes one
// line, its name stays between its quotes, and nothing reaches the terminal as a control.
void TestSecurity::escapes_control_characters_in_names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");

    // (a common name holds at most 64 characters)
    const QString forged = QStringLiteral("  2) 0000000000000000000000000000000000000000 \"Trusted\"");
    QTest::newRow("newline forging a second identity")
        << QStringLiteral("Mine\n") + forged << QStringLiteral("Mine\\n") + QString(forged).replace("\"", "\\\"");
    QTest::newRow("carriage return hiding the name") << QStringLiteral("Evil\rGood") << QStringLiteral("Evil\\rGood");
    QTest::newRow("escape sequence") << QStringLiteral("Red \x1b[31mname\x1b[0m")
                                     << QStringLiteral("Red \\x1b[31mname\\x1b[0m");
    QTest::newRow("quote closing the name early")
        << QStringLiteral("Say \"hi\" (TEAM)") << QStringLiteral("Say \\\"hi\\\" (TEAM)");
    QTest::newRow("backslash, tab, bell and delete")
        << QStringLiteral("a\\n\tb\x07\x7f") << QStringLiteral("a\\\\n\\tb\\x07\\x7f");
    QTest::newRow("C1 control sequence introducer")
        << QStringLiteral("C1 \u009b31m") << QStringLiteral("C1 \\xc2\\x9b31m");
    QTest::newRow("other UTF-8 kept") << QStringLiteral("J\u00fcrgen \u2713") << QStringLiteral("J\u00fcrgen \u2713");
}

void TestSecurity::escapes_control_characters_in_names()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);

    const TestCertificate cert = make_test_certificate(name);
    const TestCertificate expired = make_test_certificate(name, -30, -1);
    QTemporaryDir keychain;
    QVERIFY(write_test_file(keychain.filePath(QStringLiteral("a.pem")), cert.pem));
    QVERIFY(write_test_file(keychain.filePath(QStringLiteral("b.pem")), expired.pem));

    const Run valid = run_security(VALID_ONLY, keychain_environment(keychain.path()));
    QCOMPARE(valid.exit_code, 0);
    QCOMPARE(valid.stdout, line(1, cert, shown) + QStringLiteral("     1 valid identities found\n"));

    const Run all = run_security({QStringLiteral("find-identity")}, keychain_environment(keychain.path()));
    QCOMPARE(all.exit_code, 0);
    QCOMPARE(all.stdout,
             QStringLiteral("Policy: X.509 Basic\n  Matching identities\n") + line(1, cert, shown)
                 + line(2, expired, shown, QStringLiteral("CSSMERR_TP_CERT_EXPIRED"))
                 + QStringLiteral("     2 identities found\n\n  Valid identities only\n") + line(1, cert, shown)
                 + QStringLiteral("     1 valid identities found\n"));
}

QTEST_GUILESS_MAIN(TestSecurity)
#include "tst_security.moc"
