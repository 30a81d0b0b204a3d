// The installer's questions about a package (-query), its log on standard error
// (-dumplog), and the options of a Mac's installer it refuses, each with its reason.
#include "tool_runner.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kMunki = QStringLiteral(REAL_DIR "/munki-munkitools-2.8.1.2847.pkg");

} // namespace

class InstallerOptionsTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QProcessEnvironment env_ = QProcessEnvironment::systemEnvironment();

    QString path(const QString& name) const { return dir_.filePath(name); }

    // A component package of one file; `template_xml` is a PackageInfo template for --info.
    QString build_package(const QString& name, const QByteArray& template_xml = {})
    {
        make_file(path(name + "-root/opt/tool"), "#!/bin/sh\n", 0755);
        QStringList args{"--root", path(name + "-root"), "--identifier", "com.example." + name, "--version", "1.0"};
        if (!template_xml.isEmpty()) {
            make_file(path(name + "-info.xml"), template_xml);
            args << "--info" << path(name + "-info.xml");
        }
        const QString package = path(name + ".pkg");
        const ToolResult built = run_tool("pkgbuild", args + QStringList{"--quiet", package}, env_);
        if (built.exit_code != 0)
            qWarning("%s", built.err.constData());
        return package;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        env_.insert("CRATEMOOR_RECEIPTS_DIR", path("receipts"));
        env_.insert("CRATEMOOR_INSTALL_LOG", path("install.log"));
    }

    void query_answers_the_restart_action_data()
    {
        QTest::addColumn<QString>("package");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("printed");
        QTest::newRow("component package asking nothing") << QString("plain") << QStringList() << QByteArray("None\n");
        QTest::newRow("postinstall-action logout")
            << QString("logout") << QStringList() << QByteArray("RequireLogout\n");
        QTest::newRow("postinstall-action restart, a target given")
            << QString("restart") << QStringList{"-target", "/"} << QByteArray("RequireRestart\n");
        // Its launchd agents' pkg-ref says onConclusion="RequireRestart".
        QTest::newRow("Mac-made product archive") << kMunki << QStringList() << QByteArray("RequireRestart\n");
        QTest::newRow("as a property list")
            << kMunki << QStringList{"-plist"}
            << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
                          "1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n"
                          "<dict>\n\t<key>RestartAction</key>\n\t<string>RequireRestart</string>\n</dict>\n</plist>\n");
    }

    void query_answers_the_restart_action()
    {
        QFETCH(QString, package);
        QFETCH(QStringList, options);
        QFETCH(QByteArray, printed);
        if (!package.startsWith('/')) {
            const QByteArray action = package == "plain" ? QByteArray() : package.toUtf8();
            package = build_package(
                package, action.isEmpty() ? QByteArray() : "<pkg-info postinstall-action=\"" + action + "\"/>\n");
        }
        const ToolResult asked
            = run_tool("installer", QStringList{"-query", "RestartAction", "-pkg", package} + options, env_);
        QCOMPARE(asked.exit_code, 0);
        QCOMPARE(asked.out, printed);
        QCOMPARE(asked.err, QByteArray());
        QVERIFY(!QFile::exists(path("receipts"))); // a question installs nothing
    }

    // With a target, -query answers for what the choices settled there choose: munki's
    // launchd agents ask for a restart, and a choice changes file that leaves them out asks
    // for none.
    void query_answers_for_the_chosen_components_data()
    {
        QTest::addColumn<QByteArray>("changes"); // empty: none applied
        QTest::addColumn<QByteArray>("printed");
        QTest::newRow("as settled") << QByteArray() << QByteArray("RequireRestart\n");
        QTest::newRow("launchd left out")
            << QByteArray("<dict><key>choiceIdentifier</key><string>launchd</string><key>choiceAttribute</key>"
                          "<string>selected</string><key>attributeSetting</key><integer>0</integer></dict>")
            << QByteArray("None\n");
    }

    void query_answers_for_the_chosen_components()
    {
        QFETCH(QByteArray, changes);
        QFETCH(QByteArray, printed);
        QTemporaryDir target;
        QStringList args{"-query", "RestartAction", "-pkg", kMunki, "-target", target.path()};
        if (!changes.isEmpty()) {
            make_file(path("changes.plist"),
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array>" + changes
                          + "</array></plist>\n");
            args << "-applyChoiceChangesXML" << path("changes.plist");
        }
        const ToolResult asked = run_tool("installer", args, env_);
        QCOMPARE(asked.exit_code, 0);
        QCOMPARE(asked.out, printed);
        QCOMPARE(describe_tree(target.path()), QStringList());
    }

    void dumplog_copies_the_log_to_standard_error()
    {
        const QString package = build_package("logged");
        QTemporaryDir target;
        QFile::remove(path("install.log"));
        const ToolResult installed
            = run_tool("installer", {"-dumplog", "-pkg", package, "-target", target.path()}, env_);
        QCOMPARE(installed.exit_code, 0);
        QVERIFY(QFile::exists(target.filePath("opt/tool")));
        const QByteArray log = read_whole(path("install.log"));
        QVERIFY2(installed.err.contains("installer[") && installed.err.contains("]: Install of \""),
                 installed.err.constData());
        QCOMPARE(installed.err.count('\n'), log.count('\n'));
        QVERIFY(log.contains("The install was successful."));
        QVERIFY(installed.err.contains("The install was successful."));
        QVERIFY(!installed.out.contains("Install of")); // standard output stays as without -dumplog
    }

    void refuses_what_it_cannot_answer_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("-pkginfo") << QStringList{"-pkginfo"}
                                  << QByteArray("-pkginfo is not supported by this installer: what a Mac prints for "
                                                "it is published nowhere");
        QTest::newRow("-volinfo") << QStringList{"-volinfo"} << QByteArray("-volinfo is not supported");
        QTest::newRow("-dominfo") << QStringList{"-dominfo"} << QByteArray("-dominfo is not supported");
        QTest::newRow("-config") << QStringList{"-config"} << QByteArray("-config is not supported");
        QTest::newRow("-file") << QStringList{"-file", "args.plist"} << QByteArray("-file is not supported");
        QTest::newRow("-lang") << QStringList{"-lang", "en"}
                               << QByteArray("-lang is not supported by this installer: it applies to installing "
                                             "macOS itself");
        QTest::newRow("-listiso") << QStringList{"-listiso"} << QByteArray("-listiso is not supported");
        QTest::newRow("-store") << QStringList{"-store"} << QByteArray("-store is not supported");
        QTest::newRow("-allow") << QStringList{"-allow"} << QByteArray("-allow is not supported");
        QTest::newRow("-vers") << QStringList{"-vers"} << QByteArray("-vers is not supported");
        QTest::newRow("-plist alone") << QStringList{"-plist"} << QByteArray("-plist formats the answer of -query");
        QTest::newRow("another -query flag")
            << QStringList{"-query", "ProductVersion"}
            << QByteArray("-query ProductVersion is not supported by this installer: the flag answered is "
                          "RestartAction");
    }

    void refuses_what_it_cannot_answer()
    {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, message);
        QTemporaryDir target;
        const ToolResult refused
            = run_tool("installer", options + QStringList{"-pkg", kMunki, "-target", target.path()}, env_);
        QCOMPARE(refused.exit_code, 1);
        QVERIFY2(refused.out.startsWith("installer: Error - " + message), refused.out.constData());
        QCOMPARE(describe_tree(target.path()), QStringList());
    }
};

QTEST_GUILESS_MAIN(InstallerOptionsTest)
#include "tst_installer_options.moc"
