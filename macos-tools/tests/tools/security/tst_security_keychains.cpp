// security's keychain commands as a Mac CI signing script runs them before it signs:
// create-keychain, set-keychain-settings, unlock-keychain, import -k -T, set-key-partition-list,
// list-keychains -s, default-keychain, delete-keychain, mapped onto keychain folders, and the
// signing tools finding the keychain they chose.
#include "test_signing_chain.h"
#include "tool_runner.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

class SecurityKeychainsTest : public QObject {
    Q_OBJECT

    QTemporaryDir work_;
    TestCert root_, developer_;
    QString p12_, unsigned_;

    // A user of their own: HOME in a fresh folder, no keychain chosen by the environment.
    static QProcessEnvironment user_environment(const QString& home)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.remove("XDG_DATA_HOME");
        env.remove("CRATEMOOR_KEYCHAIN_DIR");
        env.remove("CRATEMOOR_TRUST_SYSTEM_CERTS");
        return env;
    }

    static ToolResult security(const QStringList& args, const QProcessEnvironment& env)
    {
        return run_tool("security", args, env);
    }

    // Every file below `folder`, read: none may hold `secret`.
    static bool holds(const QString& folder, const QByteArray& secret)
    {
        QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext())
            if (read_whole(files.next()).contains(secret))
                return true;
        return false;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(work_.isValid());
        root_ = make_root("Cratemoor Keychain Test Root");
        developer_ = make_leaf({"Developer ID Installer: Keychain Test (TEAMK)", -1, 30, true}, root_);
        p12_ = work_.filePath("developer.p12");
        make_file(p12_, make_p12(developer_, {root_}, "p12-password"));
        make_file(work_.filePath("root/opt/tool"), "tool\n");
        unsigned_ = work_.filePath("unsigned.pkg");
        QCOMPARE(
            run_tool("pkgbuild",
                     {"--root", work_.filePath("root"), "--identifier", "com.example.keychains", "--quiet", unsigned_})
                .exit_code,
            0);
    }

    // The steps of a published workflow for Mac runners, unchanged, then productsign with no
    // --keychain: the search list names the keychain it signs from.
    void runs_a_ci_signing_script()
    {
        QTemporaryDir home;
        const QProcessEnvironment env = user_environment(home.path());
        const QString keychain = home.filePath("runner-temp/app-signing.keychain-db");
        const QStringList steps[] = {
            {"create-keychain", "-p", "keychain-password", keychain},
            {"set-keychain-settings", "-lut", "21600", keychain},
            {"unlock-keychain", "-p", "keychain-password", keychain},
            {"import", p12_, "-P", "p12-password", "-A", "-t", "cert", "-f", "pkcs12", "-k", keychain, "-T",
             "/usr/bin/codesign", "-T", "/usr/bin/productsign"},
            {"set-key-partition-list", "-S", "apple-tool:,apple:", "-s", "-k", "keychain-password", keychain},
            {"list-keychains", "-d", "user", "-s", keychain},
        };
        for (const QStringList& step : steps) {
            const ToolResult run = security(step, env);
            QVERIFY2(run.exit_code == 0, qPrintable(step.join(' ') + ": " + run.err));
        }
        QVERIFY(!holds(keychain, "keychain-password")); // a verifier, never the password
        QCOMPARE(security({"list-keychains"}, env).out, "    \"" + keychain.toUtf8() + "\"\n");
        const ToolResult found = security({"find-identity", "-v", "-p", "codesigning"}, env);
        QVERIFY2(
            found.out.endsWith("\"Developer ID Installer: Keychain Test (TEAMK)\"\n     1 valid identities found\n"),
            found.out.constData());

        const QString signed_package = work_.filePath("signed-by-script.pkg");
        const ToolResult signed_run = run_tool(
            "productsign",
            {"--sign", "Developer ID Installer: Keychain Test", "--timestamp=none", unsigned_, signed_package}, env);
        QVERIFY2(signed_run.exit_code == 0, signed_run.err.constData());
        QVERIFY2(signed_run.out.contains("from keychain " + keychain.toUtf8()), signed_run.out.constData());
        const ToolResult checked = run_tool("pkgutil", {"--check-signature", signed_package}, env);
        QVERIFY2(checked.out.contains("Developer ID Installer: Keychain Test (TEAMK)"), checked.out.constData());

        // Deleted: gone from the search list too, so nothing signs from it any more.
        QCOMPARE(security({"delete-keychain", keychain}, env).exit_code, 0);
        QVERIFY(!QFileInfo::exists(keychain));
        QCOMPARE(security({"list-keychains"}, env).out,
                 "    \"" + home.filePath(".local/share/cratemoor/keychain").toUtf8() + "\"\n");
        QVERIFY(run_tool("productsign",
                         {"--sign", "Developer ID Installer: Keychain Test", "--timestamp=none", unsigned_,
                          work_.filePath("not-signed.pkg")},
                         env)
                    .exit_code
                != 0);
    }

    // A keychain named without a '/' is the same folder to security and to the signing tools,
    // and default-keychain -s makes it the one they use.
    void names_a_keychain_alike_everywhere()
    {
        QTemporaryDir home;
        const QProcessEnvironment env = user_environment(home.path());
        const QString folder = home.filePath(".local/share/cratemoor/keychains/build.keychain");
        QCOMPARE(security({"create-keychain", "-p", "pw", "build.keychain"}, env).exit_code, 0);
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(security({"import", p12_, "-k", "build.keychain", "-P", "p12-password"}, env).exit_code, 0);
        const QString by_name = work_.filePath("signed-by-name.pkg");
        const ToolResult named = run_tool("productsign",
                                          {"--sign", "Developer ID Installer", "--keychain", "build.keychain",
                                           "--timestamp=none", unsigned_, by_name},
                                          env);
        QVERIFY2(named.exit_code == 0, named.err.constData());

        QCOMPARE(security({"default-keychain"}, env).out,
                 "    \"" + home.filePath(".local/share/cratemoor/keychain").toUtf8() + "\"\n");
        QCOMPARE(security({"default-keychain", "-s", "build.keychain"}, env).exit_code, 0);
        QCOMPARE(security({"default-keychain"}, env).out, "    \"" + folder.toUtf8() + "\"\n");
        const ToolResult by_default
            = run_tool("pkgbuild",
                       {"--root", work_.filePath("root"), "--identifier", "com.example.keychains", "--sign",
                        "Developer ID Installer", "--timestamp=none", work_.filePath("built-by-default.pkg")},
                       env);
        QVERIFY2(by_default.exit_code == 0, by_default.err.constData());
        QVERIFY(by_default.out.contains("from keychain " + folder.toUtf8()));
        QCOMPARE(security({"default-keychain", "-s"}, env).exit_code, 0); // unset again
        QCOMPARE(security({"default-keychain"}, env).out,
                 "    \"" + home.filePath(".local/share/cratemoor/keychain").toUtf8() + "\"\n");
    }

    void refuses_as_a_mac_does_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("create, already there") << QStringList{"create-keychain", "-p", "pw", "made.keychain"} << 48
                                               << QByteArray("security: A keychain with the same name already exists.");
        QTest::newRow("unlock, wrong password") << QStringList{"unlock-keychain", "-p", "guess", "made.keychain"} << 51
                                                << QByteArray("security: The user name or passphrase you entered is "
                                                              "not correct.\n");
        QTest::newRow("partition list, wrong password")
            << QStringList{"set-key-partition-list", "-S", "apple:", "-k", "guess", "made.keychain"} << 51
            << QByteArray("security: The user name or passphrase you entered is not correct.\n");
        QTest::newRow("unlock, no password given")
            << QStringList{"unlock-keychain", "made.keychain"} << 1
            << QByteArray("has a password and this security asks for none at a terminal: give it with -p");
        QTest::newRow("unlock, no such keychain") << QStringList{"unlock-keychain", "-p", "pw", "none.keychain"} << 50
                                                  << QByteArray("security: The specified keychain could not be found.");
        QTest::newRow("settings, no such keychain")
            << QStringList{"set-keychain-settings", "none.keychain"} << 50
            << QByteArray("security: The specified keychain could not be found.");
        QTest::newRow("delete, no such keychain") << QStringList{"delete-keychain", "none.keychain"} << 50
                                                  << QByteArray("security: The specified keychain could not be found.");
        QTest::newRow("the system domain")
            << QStringList{"list-keychains", "-d", "system"} << 2
            << QByteArray("security: list-keychains: the system domain is not supported");
        QTest::newRow("a password asked at a terminal") << QStringList{"create-keychain", "-P", "other.keychain"} << 2
                                                        << QByteArray("security: create-keychain: -P asks for the "
                                                                      "password at a terminal");
        QTest::newRow("two defaults") << QStringList{"default-keychain", "-s", "a.keychain", "b.keychain"} << 2
                                      << QByteArray("security: default-keychain: one keychain at most");
    }

    void refuses_as_a_mac_does()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exit_code);
        QFETCH(QByteArray, message);
        QTemporaryDir home;
        const QProcessEnvironment env = user_environment(home.path());
        QCOMPARE(security({"create-keychain", "-p", "pw", "made.keychain"}, env).exit_code, 0);
        const ToolResult refused = security(args, env);
        QCOMPARE(refused.exit_code, exit_code);
        QVERIFY2(refused.err.startsWith(message) || refused.err.contains(message), refused.err.constData());
        QVERIFY(QFileInfo(home.filePath(".local/share/cratemoor/keychains/made.keychain")).isDir());
    }
};

QTEST_GUILESS_MAIN(SecurityKeychainsTest)
#include "tst_security_keychains.moc"
