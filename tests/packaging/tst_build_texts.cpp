#include "build_commands.h"
#include "bundle_path.h"
#include "expected_texts.h"
#include "install_location.h"
#include "package_size.h"
#include "postinstall_script.h"
#include "success_report.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestBuildTexts : public QObject {
    Q_OBJECT

private slots:
    void package_size_rounds_half_to_even_data();
    void package_size_rounds_half_to_even();
    void bundle_name_data();
    void bundle_name();
    void install_target_join_data();
    void install_target_join();
    void staging_payload_directory_data();
    void staging_payload_directory();
    void parent_reference_data();
    void parent_reference();
    void build_command_arguments_data();
    void build_command_arguments();
    void postinstall_prints_the_target_exactly_data();
    void postinstall_prints_the_target_exactly();
    void postinstall_has_six_lines_and_always_exits_zero();
    void postinstall_runs_the_users_script_after_its_own_data();
    void postinstall_runs_the_users_script_after_its_own();
    void success_report_lines();
};

void TestBuildTexts::package_size_rounds_half_to_even_data()
{
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QString>("expected");
    const quint64 mib = 1024 * 1024;
    QTest::newRow("empty") << quint64(0) << QStringLiteral("0.00");
    QTest::newRow("one MiB") << mib << QStringLiteral("1.00");
    QTest::newRow("0.125 down to even") << mib / 8 << QStringLiteral("0.12");
    QTest::newRow("0.375 up to even") << mib * 3 / 8 << QStringLiteral("0.38");
    QTest::newRow("just above half") << mib / 8 + 1 << QStringLiteral("0.13");
    QTest::newRow("carry into units") << mib * 2 - 1 << QStringLiteral("2.00");
    QTest::newRow("one byte") << quint64(1) << QStringLiteral("0.00");
    QTest::newRow("large") << mib * 123456 + mib / 2 << QStringLiteral("123456.50");
}

void TestBuildTexts::package_size_rounds_half_to_even()
{
    QFETCH(quint64, bytes);
    QFETCH(QString, expected);
    QCOMPARE(format_megabytes(bytes), expected);
}

void TestBuildTexts::bundle_name_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("is_bundle");
    QTest::newRow("plain") << QStringLiteral("/Users/me/Foo.app") << QStringLiteral("Foo.app") << true;
    QTest::newRow("trailing slash") << QStringLiteral("/Users/me/Foo.app/") << QStringLiteral("Foo.app") << true;
    QTest::newRow("dot components") << QStringLiteral("./Foo.app/.") << QStringLiteral("Foo.app") << true;
    QTest::newRow("relative") << QStringLiteral("Foo.app") << QStringLiteral("Foo.app") << true;
    QTest::newRow("root") << QStringLiteral("/") << QString() << false;
    QTest::newRow("dot") << QStringLiteral(".") << QString() << false;
    QTest::newRow("empty") << QString() << QString() << false;
    QTest::newRow("parent") << QStringLiteral("Foo.app/..") << QStringLiteral("..") << false;
    QTest::newRow("spaces kept") << QStringLiteral("/a/ My App.app ") << QStringLiteral(" My App.app ") << true;
}

void TestBuildTexts::bundle_name()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(bool, is_bundle);
    QCOMPARE(path_name(path), name);
    QCOMPARE(is_bundle_name(path_name(path)), is_bundle);
}

void TestBuildTexts::install_target_join_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("target");
    QTest::newRow("fixed location") << QStringLiteral("/Applications") << QStringLiteral("/Applications/Foo.app");
    QTest::newRow("root") << QStringLiteral("/") << QStringLiteral("/Foo.app");
    QTest::newRow("trailing slash") << QStringLiteral("/opt/apps/") << QStringLiteral("/opt/apps/Foo.app");
    QTest::newRow("doubled slashes and dots") << QStringLiteral("/opt//./apps/") << QStringLiteral("/opt/apps/Foo.app");
    QTest::newRow("relative") << QStringLiteral("opt/apps") << QStringLiteral("opt/apps/Foo.app");
    QTest::newRow("tilde not expanded") << QStringLiteral("~/Apps") << QStringLiteral("~/Apps/Foo.app");
}

void TestBuildTexts::install_target_join()
{
    QFETCH(QString, location);
    QFETCH(QString, target);
    QCOMPARE(InstallLocation(location).target(QStringLiteral("Foo.app")), target);
    QCOMPARE(InstallLocation(location).target_as_typed(QStringLiteral("Foo.app")),
             location + QStringLiteral("/Foo.app"));
}

void TestBuildTexts::staging_payload_directory_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("expected");
    QTest::newRow("absolute") << QStringLiteral("/Applications") << QStringLiteral("/s/root/Applications");
    QTest::newRow("relative lands in the same place")
        << QStringLiteral("Applications") << QStringLiteral("/s/root/Applications");
    QTest::newRow("root") << QStringLiteral("/") << QStringLiteral("/s/root");
    QTest::newRow("several leading slashes") << QStringLiteral("///opt/x") << QStringLiteral("/s/root/opt/x");
}

void TestBuildTexts::staging_payload_directory()
{
    QFETCH(QString, location);
    QFETCH(QString, expected);
    QCOMPARE(InstallLocation(location).payload_directory(QStringLiteral("/s/root")), expected);
}

void TestBuildTexts::parent_reference_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("refused");
    QTest::newRow("plain") << QStringLiteral("/Applications") << false;
    QTest::newRow("a component ..") << QStringLiteral("/opt/../etc") << true;
    QTest::newRow("trailing ..") << QStringLiteral("/opt/..") << true;
    QTest::newRow("dots inside a name") << QStringLiteral("/opt/..apps/a..b") << false;
    QTest::newRow("single dots") << QStringLiteral("/./opt/.") << false;
}

void TestBuildTexts::parent_reference()
{
    QFETCH(QString, location);
    QFETCH(bool, refused);
    QCOMPARE(InstallLocation(location).has_parent_reference(), refused);
}

void TestBuildTexts::build_command_arguments_data()
{
    QTest::addColumn<std::optional<QString>>("identity");
    QTest::addColumn<bool>("always_here");
    QTest::addColumn<bool>("timestamp");
    QTest::addColumn<QStringList>("pkgbuild");
    const QStringList head = {QStringLiteral("pkgbuild"),
                              QStringLiteral("--root"),
                              QStringLiteral("/s/root"),
                              QStringLiteral("--identifier"),
                              QStringLiteral("-com.x y"),
                              QStringLiteral("--version"),
                              QStringLiteral("1.0 beta"),
                              QStringLiteral("--install-location"),
                              QStringLiteral("/"),
                              QStringLiteral("--scripts"),
                              QStringLiteral("/s/scripts"),
                              QStringLiteral("--filter"),
                              QStringLiteral("/\\.git($|/)"),
                              QStringLiteral("--filter"),
                              QStringLiteral("/\\.hg($|/)"),
                              QStringLiteral("--filter"),
                              QStringLiteral("/\\.svn($|/)"),
                              QStringLiteral("--filter"),
                              QStringLiteral("/CVS($|/)"),
                              QStringLiteral("--filter"),
                              QStringLiteral("/\\.DS_Store$")};
    const QString out = QStringLiteral("/out dir/My \"App\".pkg");
    const QStringList pinned = QStringList(head) << QStringLiteral("--component-plist") << QStringLiteral("/s/c.plist");
    const std::optional<QString> identity = QStringLiteral("Developer ID Installer: Me (X)");
    QTest::newRow("unsigned") << std::optional<QString>() << false << true << (QStringList(head) << out);
    QTest::newRow("signing asked, no identity")
        << std::optional<QString>(QString()) << false << true << (QStringList(head) << out);
    QTest::newRow("signed") << identity << false << true
                            << (QStringList(head) << QStringLiteral("--sign") << *identity << out);
    QTest::newRow("signed, no timestamp")
        << identity << false << false
        << (QStringList(head) << QStringLiteral("--sign") << *identity << QStringLiteral("--timestamp=none") << out);
    QTest::newRow("unsigned, no timestamp") << std::optional<QString>() << false << false << (QStringList(head) << out);
    QTest::newRow("always here") << std::optional<QString>() << true << true << (QStringList(pinned) << out);
    QTest::newRow("always here, signed") << identity << true << true
                                         << (QStringList(pinned) << QStringLiteral("--sign") << *identity << out);
}

void TestBuildTexts::build_command_arguments()
{
    QFETCH(std::optional<QString>, identity);
    QFETCH(bool, always_here);
    QFETCH(bool, timestamp);
    QFETCH(QStringList, pkgbuild);
    BuildRequest request;
    request.timestamp = timestamp;
    request.app_path = QStringLiteral("-My App.app/");
    request.output_path = QStringLiteral("/out dir/My \"App\".pkg");
    request.install_location = InstallLocation(QStringLiteral("/Applications"));
    request.package_id = QStringLiteral("-com.x y");
    request.version = QStringLiteral("1.0 beta");
    request.sign_identity = identity;
    request.always_install_here = always_here;
    // The component property list is named only when the request always installs at its location.
    QCOMPARE(pkgbuild_arguments(request, QStringLiteral("/s/root"), QStringLiteral("/s/scripts"),
                                always_here ? QStringLiteral("/s/c.plist") : QString()),
             pkgbuild);
    // A product archive is signed in the component's place.
    BuildRequest product = request;
    product.product = ProductOptions{};
    const QStringList component = pkgbuild_arguments(product, QStringLiteral("/s/root"), QStringLiteral("/s/scripts"),
                                                     always_here ? QStringLiteral("/s/c.plist") : QString(),
                                                     QStringLiteral("/s/packages/My-App.pkg"));
    QVERIFY(!component.contains(QStringLiteral("--sign")));
    QCOMPARE(component.last(), QStringLiteral("/s/packages/My-App.pkg"));
    // The signing arguments and the output path end both vectors alike.
    const qsizetype signing_at = pkgbuild.indexOf(QStringLiteral("--sign"));
    const QStringList tail = signing_at < 0 ? QStringList{request.output_path} : pkgbuild.mid(signing_at);
    QCOMPARE(
        productbuild_arguments(product, QStringLiteral("/s/Distribution"), QStringLiteral("/s/resources"),
                               QStringLiteral("/s/packages")),
        (QStringList{QStringLiteral("productbuild"), QStringLiteral("--distribution"),
                     QStringLiteral("/s/Distribution"), QStringLiteral("--resources"), QStringLiteral("/s/resources"),
                     QStringLiteral("--package-path"), QStringLiteral("/s/packages")}
         + tail));
    QCOMPARE(analyze_arguments(QStringLiteral("/s/root"), QStringLiteral("/s/c.plist")),
             (QStringList{QStringLiteral("pkgbuild"), QStringLiteral("--analyze"), QStringLiteral("--root"),
                          QStringLiteral("/s/root"), QStringLiteral("/s/c.plist")}));
    QCOMPARE(ditto_arguments(request, QStringLiteral("/s/root/Applications/My App.app")),
             (QStringList{QStringLiteral("ditto"), QStringLiteral("-My App.app/"),
                          QStringLiteral("/s/root/Applications/My App.app")}));
}

void TestBuildTexts::postinstall_prints_the_target_exactly_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("plain") << QStringLiteral("/Applications/Foo.app");
    QTest::newRow("spaces") << QStringLiteral("/Apps/My  Great App.app");
    QTest::newRow("single quotes") << QStringLiteral("/Apps/It's 'quoted'.app");
    QTest::newRow("double quotes") << QStringLiteral("/Apps/\"Q\".app");
    QTest::newRow("dollar and backtick") << QStringLiteral("/Apps/$HOME `id` $(id).app");
    QTest::newRow("backslashes") << QStringLiteral("/Apps/a\\b\\\\c\\n.app");
    QTest::newRow("newline and tab") << QStringLiteral("/Apps/two\nlines\t.app");
    QTest::newRow("leading dash") << QStringLiteral("-rf.app");
    QTest::newRow("doubled slash") << QStringLiteral("//Foo.app");
    QTest::newRow("utf-8") << QStringLiteral("/Apps/Ünïcødé ✓.app");
}

void TestBuildTexts::postinstall_prints_the_target_exactly()
{
    QFETCH(QString, target);
    QTemporaryDir dir;
    const QString script_path = dir.filePath(QStringLiteral("postinstall"));
    QFile script(script_path);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(postinstall_script(target).toUtf8());
    script.close();

    QProcess bash;
    bash.setWorkingDirectory(dir.path());
    bash.start(QStringLiteral("bash"), {script_path});
    QVERIFY(bash.waitForFinished(10000));
    QCOMPARE(bash.exitCode(), 0);
    const QString out = QString::fromUtf8(bash.readAllStandardOutput());
    const QString expected_start
        = QStringLiteral("Package installed successfully\nInstallation location: ") + target + QStringLiteral("\n");
    QVERIFY2(out.startsWith(expected_start), qPrintable(out));
    // nothing exists at these targets: the listing fails and the warning follows
    QCOMPARE(out.mid(expected_start.size()), QStringLiteral("WARNING: App not found at expected location\n"));
    QVERIFY(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
            == QStringList{QStringLiteral("postinstall")});
}

void TestBuildTexts::postinstall_has_six_lines_and_always_exits_zero()
{
    QTemporaryDir dir;
    const QString app = dir.filePath(QStringLiteral("Foo.app"));
    QVERIFY(QDir().mkpath(app));
    const QString script = postinstall_script(app);
    const QStringList lines = script.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 7); // six lines, each ended by a line break
    QCOMPARE(lines.at(0), QStringLiteral("#!/bin/bash"));
    QCOMPARE(lines.at(1), QStringLiteral("# Post-installation script"));
    QCOMPARE(lines.at(5), QStringLiteral("exit 0"));
    QCOMPARE(lines.at(6), QString());

    QProcess bash;
    bash.start(QStringLiteral("bash"), {QStringLiteral("-c"), script});
    QVERIFY(bash.waitForFinished(10000));
    QCOMPARE(bash.exitCode(), 0);
    const QString out = QString::fromUtf8(bash.readAllStandardOutput());
    QVERIFY2(out.contains(QStringLiteral("Installation location: ") + app + QLatin1Char('\n')), qPrintable(out));
    QVERIFY2(!out.contains(QStringLiteral("WARNING")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral(" .\n")) || out.contains(QStringLiteral(" ..\n")),
             qPrintable(out)); // ls -la lists it
}

void TestBuildTexts::postinstall_runs_the_users_script_after_its_own_data()
{
    QTest::addColumn<int>("user_status");
    QTest::newRow("user's script succeeds") << 0;
    QTest::newRow("user's script fails") << 3;
}

// With the user's postinstall beside it, ours reports first, then runs theirs with the
// Installer's arguments, and the install sees its status.
void TestBuildTexts::postinstall_runs_the_users_script_after_its_own()
{
    QFETCH(int, user_status);
    QTemporaryDir dir;
    const QString app = dir.filePath(QStringLiteral("Foo.app"));
    QVERIFY(QDir().mkpath(app));
    const QString name = QStringLiteral("their 'post' install");
    QFile theirs(dir.filePath(name));
    QVERIFY(theirs.open(QIODevice::WriteOnly));
    theirs.write(QStringLiteral("#!/bin/sh\necho \"theirs: $# [$1] [$3]\"\nexit %1\n").arg(user_status).toUtf8());
    theirs.close();
    QVERIFY(theirs.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QFile ours(dir.filePath(QStringLiteral("postinstall")));
    QVERIFY(ours.open(QIODevice::WriteOnly));
    ours.write(postinstall_script(app, name).toUtf8());
    ours.close();

    QProcess bash;
    bash.start(QStringLiteral("bash"),
               {ours.fileName(), QStringLiteral("/p/Foo.pkg"), QStringLiteral("/Applications"),
                QStringLiteral("/Volumes/M a c"), QStringLiteral("/")});
    QVERIFY(bash.waitForFinished(10000));
    QCOMPARE(bash.exitCode(), user_status);
    const QString out = QString::fromUtf8(bash.readAllStandardOutput());
    const qsizetype reported = out.indexOf(QStringLiteral("Installation location: ") + app);
    const qsizetype ran = out.indexOf(QStringLiteral("theirs: 4 [/p/Foo.pkg] [/Volumes/M a c]\n"));
    QVERIFY2(reported >= 0 && ran > reported, qPrintable(out));
}

void TestBuildTexts::success_report_lines()
{
    const QString report = success_report(QStringLiteral("/out/My.pkg"), QStringLiteral("/opt//Foo.app"));
    QCOMPARE(report, success_report_text(QStringLiteral("/out/My.pkg"), QStringLiteral("/opt//Foo.app")));
}

QTEST_GUILESS_MAIN(TestBuildTexts)
#include "tst_build_texts.moc"
