#include "expected_texts.h"
#include "fake_tools.h"
#include "package_builder_thread.h"
#include "test_files.h"
#include "test_requirements.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace {

// What one build reported, in order: "progress: …" and "finished: true|false: …" items.
struct BuildRecord {
    QStringList events;
    QString temp_dir;

    QStringList progress() const
    {
        QStringList result;
        for (const QString& event : events) {
            if (event.startsWith(QLatin1String("progress: ")))
                result.append(event.mid(10));
        }
        return result;
    }
};

// The form of a typical build; each test changes what it is about.
struct BuildSettings : BuildRequest {
    BuildSettings()
    {
        app_path = QStringLiteral("/Users/me/Build/My App.app");
        install_location = InstallLocation(QStringLiteral("/Applications"));
        package_id = QStringLiteral("com.example.app");
        version = QStringLiteral("2.0");
    }
};

BuildRecord run_build(const BuildRequest& settings, const QString& staging_parent)
{
    PackageBuilderThread worker(settings);
    worker.set_staging_parent(staging_parent);
    BuildRecord record;
    QObject receiver; // lives on this thread: the connections are queued like the window's
    QObject::connect(&worker, &PackageBuilderThread::progress, &receiver, [&](const QString& message) {
        record.events.append(QStringLiteral("progress: ") + message);
        if (message.startsWith(QLatin1String("Created temporary directory: ")))
            record.temp_dir = message.mid(29);
    });
    QObject::connect(&worker, &PackageBuilderThread::finished, &receiver, [&](bool success, const QString& message) {
        record.events.append(QStringLiteral("finished: %1: %2")
                                 .arg(success ? QStringLiteral("true") : QStringLiteral("false"), message));
    });
    QSignalSpy ended(&worker, &QThread::finished);
    worker.start();
    if (!ended.wait(30000))
        qFatal("the build did not end");
    worker.wait();
    QCoreApplication::processEvents(); // deliver the queued reports
    return record;
}

// ditto, pkgbuild and pkgutil that succeed silently.
void add_succeeding_tools(FakeTools& tools)
{
    for (const char* tool : {"ditto", "pkgbuild", "pkgutil"})
        tools.add(QString::fromLatin1(tool), {});
}

// The filters every build hands to pkgbuild: folders and files named exactly so, nothing more.
const QStringList FILTER_ARGS = {
    QStringLiteral("--filter"),      QStringLiteral("/\\.git($|/)"), QStringLiteral("--filter"),
    QStringLiteral("/\\.hg($|/)"),   QStringLiteral("--filter"),     QStringLiteral("/\\.svn($|/)"),
    QStringLiteral("--filter"),      QStringLiteral("/CVS($|/)"),    QStringLiteral("--filter"),
    QStringLiteral("/\\.DS_Store$"),
};

// A payload listing of the staging tree the fake ditto leaves (the install location's folder
// alone), then `count` more files.
QByteArray numbered_lines(int count)
{
    QByteArray text = ".\n./Applications\n";
    for (int i = 1; i <= count; ++i)
        text += "./file" + QByteArray::number(i) + "\n";
    return text;
}

} // namespace

class TestPackageBuilder : public QObject {
    Q_OBJECT

private slots:
    void init();
    void success_reports_every_stage_in_order();
    void pkgbuild_argument_vector_data();
    void pkgbuild_argument_vector();
    void failures_report_and_clean_up_data();
    void failures_report_and_clean_up();
    void failing_pkgutil_queries_do_not_stop_the_build();
    void install_location_shapes_data();
    void install_location_shapes();
    void path_without_bundle_name_copies_nothing_data();
    void path_without_bundle_name_copies_nothing();
    void code_is_signed_inside_out_before_pkgbuild_data();
    void code_is_signed_inside_out_before_pkgbuild();

private:
    std::unique_ptr<QTemporaryDir> scratch;
    QString staging_parent;
    QString output_path;
};

void TestPackageBuilder::init()
{
    scratch = std::make_unique<QTemporaryDir>();
    staging_parent = scratch->filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(staging_parent));
    output_path = scratch->filePath(QStringLiteral("out dir/My \"App\".pkg"));
    QVERIFY(QDir().mkpath(scratch->filePath(QStringLiteral("out dir"))));
}

void TestPackageBuilder::success_reports_every_stage_in_order()
{
    QFile package(output_path);
    QVERIFY(package.open(QIODevice::WriteOnly));
    package.write(QByteArray(1024 * 1024 / 8, 'x')); // exactly 0.125 MB
    package.close();

    FakeTools tools;
    tools.add(QStringLiteral("ditto"), {});
    tools.add(QStringLiteral("pkgbuild"), {0, "pkgbuild: Wrote package to out\n", "warning only\n"});
    tools.add(QStringLiteral("pkgutil"), {QStringLiteral("--payload-files")}, {0, numbered_lines(25), {}});
    tools.add(QStringLiteral("pkgutil"), {QStringLiteral("--pkg-info-plist")}, {0, "<plist/>\n", {}});

    BuildSettings settings;
    settings.output_path = output_path;
    const BuildRecord record = run_build(settings, staging_parent);

    QVERIFY(record.temp_dir.startsWith(staging_parent + QStringLiteral("/pkg_build_")));
    const QString root = record.temp_dir + QStringLiteral("/root");
    const QString scripts = record.temp_dir + QStringLiteral("/scripts");
    QStringList expected = {
        QStringLiteral("progress: Starting package build..."),
        QStringLiteral("progress: Created temporary directory: ") + record.temp_dir,
        QStringLiteral("progress: Copying application to /Applications..."),
        QStringLiteral("progress: Using ditto to copy My App.app..."),
        QStringLiteral("progress: Building package with pkgbuild..."),
        QStringLiteral("progress: Running: pkgbuild --root %1 --identifier com.example.app --version 2.0 "
                       "--install-location / --scripts %2 %3 %4")
            .arg(root, scripts, FILTER_ARGS.join(QLatin1Char(' ')), output_path),
        QStringLiteral("progress: Package built successfully!"),
        QStringLiteral("progress: stdout: pkgbuild: Wrote package to out\n"),
        QStringLiteral("progress: Package size: 0.12 MB"),
        QStringLiteral("progress: Inspecting package contents..."),
        QStringLiteral("progress: Package contents:"),
    };
    expected << QStringLiteral("progress:   .") << QStringLiteral("progress:   ./Applications");
    for (int i = 1; i <= 18; ++i)
        expected.append(QStringLiteral("progress:   ./file%1").arg(i));
    expected << QStringLiteral("progress: Payload check: the package holds all 2 entries staged")
             << QStringLiteral("progress: Package info retrieved")
             << QStringLiteral("progress: Cleaned up temporary files")
             << QStringLiteral("finished: true: ")
            + success_report_text(output_path, QStringLiteral("/Applications/My App.app"));
    QCOMPARE(record.events, expected);

    const QList<QStringList> expected_calls = {
        {QStringLiteral("ditto"), settings.app_path, root + QStringLiteral("/Applications/My App.app")},
        QStringList{QStringLiteral("pkgbuild"), QStringLiteral("--root"), root, QStringLiteral("--identifier"),
                    QStringLiteral("com.example.app"), QStringLiteral("--version"), QStringLiteral("2.0"),
                    QStringLiteral("--install-location"), QStringLiteral("/"), QStringLiteral("--scripts"), scripts}
            + FILTER_ARGS + QStringList{output_path},
        {QStringLiteral("pkgutil"), QStringLiteral("--payload-files"), output_path},
        {QStringLiteral("pkgutil"), QStringLiteral("--pkg-info-plist"), output_path},
    };
    QCOMPARE(tools.calls(), expected_calls);
    QVERIFY2(!QFile::exists(record.temp_dir), "the staging directory was left behind");
}

void TestPackageBuilder::pkgbuild_argument_vector_data()
{
    QTest::addColumn<std::optional<QString>>("identity");
    QTest::addColumn<QStringList>("signing_args");
    QTest::addColumn<bool>("logs_signing");
    QTest::newRow("unsigned") << std::optional<QString>() << QStringList() << false;
    QTest::newRow("checked with empty identity") << std::optional<QString>(QString()) << QStringList() << false;
    const QString identity = QStringLiteral("Developer ID Installer: Jane O'Neil (AB12CD34EF)");
    QTest::newRow("signed") << std::optional<QString>(identity) << QStringList{QStringLiteral("--sign"), identity}
                            << true;
}

void TestPackageBuilder::pkgbuild_argument_vector()
{
    QFETCH(std::optional<QString>, identity);
    QFETCH(QStringList, signing_args);
    QFETCH(bool, logs_signing);
    QFile(output_path).open(QIODevice::WriteOnly);

    FakeTools tools;
    add_succeeding_tools(tools);
    BuildSettings settings;
    settings.output_path = output_path;
    settings.sign_identity = identity;
    const BuildRecord record = run_build(settings, staging_parent);

    const QString root = record.temp_dir + QStringLiteral("/root");
    const QString scripts = record.temp_dir + QStringLiteral("/scripts");
    const QStringList expected = QStringList{QStringLiteral("pkgbuild"),
                                             QStringLiteral("--root"),
                                             root,
                                             QStringLiteral("--identifier"),
                                             QStringLiteral("com.example.app"),
                                             QStringLiteral("--version"),
                                             QStringLiteral("2.0"),
                                             QStringLiteral("--install-location"),
                                             QStringLiteral("/"),
                                             QStringLiteral("--scripts"),
                                             scripts}
        + FILTER_ARGS + signing_args + QStringList{output_path};
    QCOMPARE(tools.calls(QStringLiteral("pkgbuild")), QList<QStringList>{expected});
    const QStringList progress = record.progress();
    const int building = progress.indexOf(QStringLiteral("Building package with pkgbuild..."));
    QVERIFY(building >= 0);
    if (logs_signing) {
        QCOMPARE(progress.at(building + 1), QStringLiteral("Signing with identity: ") + *identity);
        QVERIFY(progress.at(building + 2).startsWith(QLatin1String("Running: ")));
    } else {
        QVERIFY(progress.at(building + 1).startsWith(QLatin1String("Running: ")));
        for (const QString& line : progress)
            QVERIFY(!line.startsWith(QLatin1String("Signing")));
    }
    QVERIFY(record.events.last().startsWith(QLatin1String("finished: true: ")));
}

void TestPackageBuilder::failures_report_and_clean_up_data()
{
    QTest::addColumn<QString>("failing_tool");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<bool>("create_package");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("staging_kept");
    QTest::newRow("ditto fails") << "ditto" << 1 << QByteArray("ignored") << QByteArray("ditto: no such file\n") << true
                                 << "Failed to copy app: ditto: no such file\n"
                                 << false;
    QTest::newRow("pkgbuild fails") << "pkgbuild" << 1 << QByteArray("some out\n")
                                    << QByteArray("pkgbuild: error: bad\n") << true
                                    << "pkgbuild failed: pkgbuild: error: bad\n\nsome out\n"
                                    << false;
    QTest::newRow("package not created") << "" << 0 << QByteArray() << QByteArray() << false
                                         << "Package file was not created" << false;
    QTest::newRow("ditto writes no text") << "ditto" << 1 << QByteArray() << QByteArray("\xff\xfe") << true
                                          << "Error: 'ditto' wrote standard error that is not valid UTF-8 text" << true;
    QTest::newRow("pkgbuild missing") << "pkgbuild-missing" << 0 << QByteArray() << QByteArray() << true
                                      << "Error: 'pkgbuild' was not found on the search path (PATH)" << true;
}

void TestPackageBuilder::failures_report_and_clean_up()
{
    QFETCH(QString, failing_tool);
    QFETCH(int, exit_code);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(bool, create_package);
    QFETCH(QString, message);
    QFETCH(bool, staging_kept);
    if (create_package)
        QFile(output_path).open(QIODevice::WriteOnly);

    FakeTools tools(FakeTools::Path::Only);
    for (const QString& tool : {QStringLiteral("ditto"), QStringLiteral("pkgbuild"), QStringLiteral("pkgutil")}) {
        if (failing_tool == tool + QStringLiteral("-missing"))
            continue;
        if (tool == failing_tool)
            tools.add(tool, {exit_code, out, err});
        else
            tools.add(tool, {});
    }
    BuildSettings settings;
    settings.output_path = output_path;
    const BuildRecord record = run_build(settings, staging_parent);

    QCOMPARE(record.events.last(), QStringLiteral("finished: false: ") + message);
    QCOMPARE(record.events.filter(QStringLiteral("finished: ")).size(), 1);
    QVERIFY(!record.temp_dir.isEmpty());
    QCOMPARE(QFile::exists(record.temp_dir), staging_kept);
    QVERIFY(!record.progress().contains(QStringLiteral("Cleaned up temporary files")));
}

void TestPackageBuilder::failing_pkgutil_queries_do_not_stop_the_build()
{
    QFile(output_path).open(QIODevice::WriteOnly);
    FakeTools tools;
    tools.add(QStringLiteral("ditto"), {});
    tools.add(QStringLiteral("pkgbuild"), {});
    tools.add(QStringLiteral("pkgutil"), {1, "not shown\n", "pkgutil: error\n"});
    BuildSettings settings;
    settings.output_path = output_path;
    const BuildRecord record = run_build(settings, staging_parent);

    const QStringList progress = record.progress();
    const int inspecting = progress.indexOf(QStringLiteral("Inspecting package contents..."));
    QVERIFY(inspecting >= 0);
    QCOMPARE(progress.mid(inspecting + 1),
             (QStringList{QStringLiteral("Payload check not done: pkgutil could not list the package's payload"),
                          QStringLiteral("Cleaned up temporary files")}));
    QVERIFY(record.events.last().startsWith(QLatin1String("finished: true: Package created successfully!")));
    QVERIFY2(record.events.last().endsWith(QLatin1String("was not checked (pkgutil could not list its payload).\n")),
             qPrintable(record.events.last()));
}

void TestPackageBuilder::install_location_shapes_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("staged_under_root");
    QTest::addColumn<QString>("target");
    QTest::newRow("root") << "/"
                          << "/My App.app"
                          << "//My App.app";
    QTest::newRow("relative") << "opt/apps"
                              << "/opt/apps/My App.app"
                              << "opt/apps/My App.app";
    QTest::newRow("trailing slash") << "/opt/apps/"
                                    << "/opt/apps//My App.app"
                                    << "/opt/apps//My App.app";
    QTest::newRow("odd characters") << "/Users/o'k \"$x\" `y`\\"
                                    << "/Users/o'k \"$x\" `y`\\/My App.app"
                                    << "/Users/o'k \"$x\" `y`\\/My App.app";
}

void TestPackageBuilder::install_location_shapes()
{
    QFETCH(QString, location);
    QFETCH(QString, staged_under_root);
    QFETCH(QString, target);
    QFile(output_path).open(QIODevice::WriteOnly);
    FakeTools tools;
    add_succeeding_tools(tools);
    BuildSettings settings;
    settings.output_path = output_path;
    settings.install_location = InstallLocation(location);
    settings.app_path = QStringLiteral("/Users/me/My App.app/");
    const BuildRecord record = run_build(settings, staging_parent);

    QCOMPARE(tools.calls(QStringLiteral("ditto")).value(0).value(2),
             record.temp_dir + QStringLiteral("/root") + staged_under_root);
    QVERIFY(record.progress().contains(QStringLiteral("Copying application to %1...").arg(location)));
    QVERIFY(record.progress().contains(QStringLiteral("Using ditto to copy My App.app...")));
    QVERIFY2(record.events.last().contains(QStringLiteral("\nInstalls to: ") + target + QLatin1Char('\n')),
             qPrintable(record.events.last()));
}

void TestPackageBuilder::path_without_bundle_name_copies_nothing_data()
{
    QTest::addColumn<QString>("app_path");
    QTest::addColumn<QString>("install_location");
    QTest::newRow("root") << "/"
                          << "/Applications";
    QTest::newRow("dot") << "."
                         << "/Applications";
    QTest::newRow("parent") << "/Users/me/Build/.."
                            << "/Applications";
    QTest::newRow("install location escapes staging") << "/Users/me/Foo.app"
                                                      << "/opt/../../etc";
}

void TestPackageBuilder::path_without_bundle_name_copies_nothing()
{
    QFETCH(QString, app_path);
    QFETCH(QString, install_location);
    FakeTools tools;
    tools.add(QStringLiteral("ditto"), {});
    BuildSettings settings;
    settings.output_path = output_path;
    settings.app_path = app_path;
    settings.install_location = InstallLocation(install_location);
    const BuildRecord record = run_build(settings, staging_parent);

    QCOMPARE(record.events.size(), 2);
    QCOMPARE(record.events.first(), QStringLiteral("progress: Starting package build..."));
    QVERIFY2(record.events.last().startsWith(QLatin1String("finished: false: Error: ")),
             qPrintable(record.events.last()));
    QVERIFY(tools.calls().isEmpty());
    QVERIFY(QDir(staging_parent).isEmpty());
}

void TestPackageBuilder::code_is_signed_inside_out_before_pkgbuild_data()
{
    QTest::addColumn<bool>("timestamp");
    QTest::addColumn<bool>("codesign_fails");
    QTest::newRow("with a timestamp") << true << false;
    QTest::newRow("no timestamp") << false << false;
    QTest::newRow("codesign fails") << true << true;
}

// The staged copy (made by the real ditto) is signed, never the user's bundle: its Mach-O files
// and nested bundles deepest first, the app last, all before pkgbuild; a link and a data file
// are not signed.
void TestPackageBuilder::code_is_signed_inside_out_before_pkgbuild()
{
    QFETCH(bool, timestamp);
    QFETCH(bool, codesign_fails);
    REQUIRE_STAND_INS({QStringLiteral("ditto")});
    const QByteArray thin_macho("\xcf\xfa\xed\xfe\x07\x00\x00\x01", 8);
    const QString app = scratch->filePath(QStringLiteral("src/Foo.app"));
    make_directory(app + QStringLiteral("/Contents/MacOS"));
    write_file(app + QStringLiteral("/Contents/MacOS/Foo"), thin_macho, EXECUTABLE_MODE);
    const QString framework = app + QStringLiteral("/Contents/Frameworks/Bar.framework");
    make_directory(framework + QStringLiteral("/Versions/A"));
    write_file(framework + QStringLiteral("/Versions/A/Bar"), thin_macho, EXECUTABLE_MODE);
    QVERIFY(QFile::link(QStringLiteral("Versions/A/Bar"), framework + QStringLiteral("/Bar")));
    make_directory(app + QStringLiteral("/Contents/PlugIns/Baz.bundle/Contents/MacOS"));
    write_file(app + QStringLiteral("/Contents/PlugIns/Baz.bundle/Contents/MacOS/Baz"), thin_macho, EXECUTABLE_MODE);
    make_directory(app + QStringLiteral("/Contents/Resources"));
    write_file(app + QStringLiteral("/Contents/Resources/data.txt"), "data\n", PLAIN_FILE_MODE);
    QFile(output_path).open(QIODevice::WriteOnly);

    ScopedEnvironment environment;
    environment.prepend_to_path(test_requirements::stand_in_dir()); // the real ditto, behind the fakes
    FakeTools tools;
    tools.add(QStringLiteral("codesign"),
              {codesign_fails ? 1 : 0, {}, codesign_fails ? "codesign: no identity\n" : ""});
    tools.add(QStringLiteral("pkgbuild"), {});
    tools.add(QStringLiteral("pkgutil"), {});
    BuildSettings settings;
    settings.app_path = app;
    settings.output_path = output_path;
    settings.timestamp = timestamp;
    const QString identity = QStringLiteral("Developer ID Application: Jane (AB12CD34EF)");
    settings.code_sign_identity = identity;
    const BuildRecord record = run_build(settings, staging_parent);

    const QString staged = record.temp_dir + QStringLiteral("/root/Applications/Foo.app");
    const QString stamp = timestamp ? QStringLiteral("--timestamp") : QStringLiteral("--timestamp=none");
    QList<QStringList> expected;
    for (const QString& path :
         {staged + QStringLiteral("/Contents/Frameworks/Bar.framework/Versions/A/Bar"),
          staged + QStringLiteral("/Contents/PlugIns/Baz.bundle/Contents/MacOS/Baz"),
          staged + QStringLiteral("/Contents/Frameworks/Bar.framework"), staged + QStringLiteral("/Contents/MacOS/Foo"),
          staged + QStringLiteral("/Contents/PlugIns/Baz.bundle"), staged})
        expected.append({QStringLiteral("codesign"), QStringLiteral("--force"), QStringLiteral("--sign"), identity,
                         QStringLiteral("--options"), QStringLiteral("runtime"), stamp, path});
    if (codesign_fails) {
        QCOMPARE(tools.calls(), expected.mid(0, 1));
        QCOMPARE(
            record.events.last(),
            QStringLiteral("finished: false: codesign failed on %1: codesign: no identity\n").arg(expected[0].last()));
        QVERIFY(!QFile::exists(record.temp_dir));
        return;
    }
    const QList<QStringList> calls = tools.calls();
    QCOMPARE(calls.mid(0, expected.size()), expected);
    QCOMPARE(calls.value(expected.size()).value(0), QStringLiteral("pkgbuild"));
    QVERIFY(record.events.last().startsWith(QLatin1String("finished: true: ")));
}

QTEST_GUILESS_MAIN(TestPackageBuilder)
#include "tst_package_builder.moc"
