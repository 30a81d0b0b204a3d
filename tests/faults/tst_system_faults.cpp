// Builds through the window with the real tool stand-ins while the system misbehaves: /tmp (the
// staging root) read-only or full, the output folder missing, read-only or full, the install
// target a dangling symbolic link. The faults that
// need mounts run in a child process with a mount namespace of its own and skip where that
// cannot be had. The build must end with its error box and leave nothing behind: no staging
// directory and no partial package.

#include "fault_fixture.h"
#include "private_mounts.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>

using namespace fault_fixture;

namespace {

constexpr qsizetype MIB = 1024 * 1024;

// A read-only view of a folder, and a 1 MiB tmpfs in place of one.
QString read_only(const QString& folder)
{
    return QStringLiteral("mount --bind %1 %1 && mount -o remount,ro,bind %1").arg(folder);
}

QString tiny_tmpfs(const QString& folder)
{
    return QStringLiteral("mount -t tmpfs -o size=1m cratemoor-faults %1").arg(folder);
}

} // namespace

class TestSystemFaults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void build_fails_cleanly_data();
    void build_fails_cleanly();
    void dangling_link_at_the_install_target();
};

void TestSystemFaults::initTestCase()
{
    REQUIRE_STAND_INS({DITTO, PKGBUILD, PKGUTIL, QStringLiteral("installer")});
}

void TestSystemFaults::build_fails_cleanly_data()
{
    QTest::addColumn<QString>("mounts"); // shell commands; "$S" is the scratch folder
    QTest::addColumn<QString>("output_folder"); // below the scratch folder
    QTest::addColumn<qsizetype>("filler_bytes"); // random data in the bundle
    QTest::addColumn<QString>("message_pattern"); // of the error box
    QTest::addColumn<bool>("staging_made"); // whether the build got as far as a staging directory

    QTest::newRow("/tmp read-only")
        << read_only(QStringLiteral("/tmp")) << "out" << qsizetype(0)
        << "^Error: Could not create directory /tmp/pkg_build_\\d{8}_\\d{6}_\\w{6}: Read-only file system$" << false;
    QTest::newRow("/tmp full") << tiny_tmpfs(QStringLiteral("/tmp")) << "out" << 3 * MIB
                               << "^Failed to copy app: ditto: .*No space left on device.*$" << true;
    QTest::newRow("output folder missing")
        << QString() << "missing" << qsizetype(0) << "^pkgbuild failed: pkgbuild: error: .*No such file or directory.*$"
        << true;
    QTest::newRow("output folder read-only") << read_only(QStringLiteral("\"$S/out\"")) << "out" << qsizetype(0)
                                             << "^pkgbuild failed: pkgbuild: error: .*Read-only file system.*$" << true;
    QTest::newRow("output folder full") << tiny_tmpfs(QStringLiteral("\"$S/out\"")) << "out" << 3 * MIB
                                        << "^pkgbuild failed: pkgbuild: error: .*No space left on device.*$" << true;
}

void TestSystemFaults::build_fails_cleanly()
{
    QFETCH(QString, mounts);
    QFETCH(QString, output_folder);
    QFETCH(qsizetype, filler_bytes);
    QFETCH(QString, message_pattern);
    QFETCH(bool, staging_made);

    // The scratch folder lies outside /tmp, which some rows replace.
    std::unique_ptr<QTemporaryDir> own_scratch;
    QString scratch = qEnvironmentVariable("CRATEMOOR_FAULT_SCRATCH");
    if (!private_mounts::in_child()) {
        own_scratch = std::make_unique<QTemporaryDir>(QCoreApplication::applicationDirPath()
                                                      + QStringLiteral("/fault-scratch-XXXXXX"));
        QVERIFY(own_scratch->isValid());
        scratch = own_scratch->path();
        QVERIFY(QDir(scratch).mkpath(QStringLiteral("out")));
        make_bundle(scratch + QStringLiteral("/Hello.app"), filler_bytes);
        if (!mounts.isEmpty())
            RUN_IN_PRIVATE_MOUNTS(
                QString(mounts).replace(QStringLiteral("$S"), QStringLiteral("$CRATEMOOR_FAULT_SCRATCH")), scratch);
    }

    // The build, in this process or in the child.
    const QString output_dir = scratch + QLatin1Char('/') + output_folder;
    ScopedEnvironment environment;
    environment.prepend_to_path(test_requirements::stand_in_dir());
    MainWindow window;
    window.show();
    fill_form(window, scratch + QStringLiteral("/Hello.app"), scratch + QStringLiteral("/Apps"),
              output_dir + QStringLiteral("/Out.pkg"));
    ModalAnswerer answerer;
    answerer.press(QMessageBox::Ok);
    press_build(window);
    FAULT_AWAIT_END_BOX(window, answerer);

    const ModalAnswerer::Seen box = answerer.seen().first();
    QCOMPARE(box.title, QStringLiteral("Error"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    const QRegularExpression pattern(message_pattern, QRegularExpression::DotMatchesEverythingOption);
    QVERIFY2(pattern.match(box.text).hasMatch(), qPrintable(box.text));

    const QString staging_dir = staging_directory_of(log_entries_of(window));
    QCOMPARE(!staging_dir.isEmpty(), staging_made);
    if (staging_made)
        QVERIFY2(!QFileInfo::exists(staging_dir), qPrintable(staging_dir));
    // Nothing half-written is left where the package was to go.
    if (output_folder == QLatin1String("missing"))
        QVERIFY(!QFileInfo::exists(output_dir));
    else
        QVERIFY2(
            QDir(output_dir).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
            qPrintable(QDir(output_dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(", ")));
}

// A dangling link counts as nothing at the target: no question, and the build goes ahead without
// touching it. Installing the package then replaces the link by the bundle: nothing is written
// where the link points.
void TestSystemFaults::dangling_link_at_the_install_target()
{
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString app = make_bundle(scratch.filePath(QStringLiteral("src/Hello.app")));
    const QString location = scratch.filePath(QStringLiteral("Apps"));
    const QString gone = scratch.filePath(QStringLiteral("gone"));
    const QString output = scratch.filePath(QStringLiteral("Out.pkg"));
    QVERIFY(QDir().mkpath(location) && QDir().mkpath(gone));
    QVERIFY(QFile::link(gone + QStringLiteral("/Hello.app"), location + QStringLiteral("/Hello.app")));

    ScopedEnvironment stand_ins_first;
    stand_ins_first.prepend_to_path(test_requirements::stand_in_dir());
    MainWindow window;
    window.show();
    fill_form(window, app, location, output);
    ModalAnswerer answerer;
    answerer.press(QMessageBox::Ok);
    press_build(window);
    FAULT_AWAIT_END_BOX(window, answerer);

    QCOMPARE(answerer.seen().first().title, QStringLiteral("Success")); // no "App Already Exists" before it
    QCOMPARE(answerer.unexpected(), 0);
    QVERIFY(log_entries_of(window).contains(QStringLiteral("  .") + location + QStringLiteral("/Hello.app")));
    const QFileInfo link(location + QStringLiteral("/Hello.app"));
    QVERIFY(link.isSymLink() && !link.exists());

    // Install into a folder that stands in for the root volume, with the same dangling link at
    // the target inside it.
    const QString volume = scratch.filePath(QStringLiteral("volume"));
    const QString target_in_volume = volume + location + QStringLiteral("/Hello.app");
    QVERIFY(QDir().mkpath(volume + location));
    QVERIFY(QFile::link(gone + QStringLiteral("/Hello.app"), target_in_volume));
    QProcess installer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("CRATEMOOR_RECEIPTS_DIR"), scratch.filePath(QStringLiteral("receipts")));
    environment.insert(QStringLiteral("CRATEMOOR_INSTALL_LOG"), scratch.filePath(QStringLiteral("install.log")));
    installer.setProcessEnvironment(environment);
    installer.setProcessChannelMode(QProcess::MergedChannels);
    installer.start(test_requirements::stand_in_dir() + QStringLiteral("/installer"),
                    {QStringLiteral("-pkg"), output, QStringLiteral("-target"), volume});
    QVERIFY(installer.waitForFinished(60000));
    const QString said = QString::fromUtf8(installer.readAll());
    QVERIFY2(installer.exitCode() == 0, qPrintable(said));
    // the link is replaced by the bundle, never followed
    QVERIFY(QDir(gone).isEmpty());
    const QFileInfo installed(target_in_volume);
    QVERIFY(!installed.isSymLink());
    QVERIFY(installed.isDir());
    QVERIFY(QFileInfo::exists(target_in_volume + QStringLiteral("/Contents/Info.plist")));
}

QTEST_MAIN(TestSystemFaults)
#include "tst_system_faults.moc"
