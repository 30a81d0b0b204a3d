// "Always install at this location" as a user meets it: an older Foo.app sits in a user's
// Applications folder of a scratch volume; the window builds a package of the new Foo.app for
// /Applications, and the installer stand-in installs it onto that volume. With the box unchecked
// the Installer's relocation upgrades the user's copy where it is; checked, the new app lands in
// /Applications and the user's copy is left alone.

#include "installed_tree.h"
#include "main_window.h"
#include "modal_answerer.h"
#include "package_builder_thread.h"
#include "scoped_environment.h"
#include "test_files.h"
#include "test_requirements.h"
#include "window_probe.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray info_plist(const QByteArray& version)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleExecutable</key>\n\t<string>Foo</string>\n"
           "\t<key>CFBundleIdentifier</key>\n\t<string>com.example.foo</string>\n"
           "\t<key>CFBundleVersion</key>\n\t<string>"
        + version + "</string>\n</dict>\n</plist>\n";
}

// Foo.app as the build takes it (version 2) or as the user installed it earlier (version 1, with a
// file the new version no longer has).
void make_foo(const QString& bundle, bool old)
{
    make_directory(bundle + QStringLiteral("/Contents/MacOS"));
    make_directory(bundle + QStringLiteral("/Contents/Resources"));
    write_file(bundle + QStringLiteral("/Contents/Info.plist"), info_plist(old ? "1" : "2"), PLAIN_FILE_MODE);
    write_file(bundle + QStringLiteral("/Contents/MacOS/Foo"), old ? "old\n" : "new\n", EXECUTABLE_MODE);
    write_file(bundle + QStringLiteral("/Contents/Resources/") + (old ? "old-only.txt" : "new.txt"), "data\n",
               PLAIN_FILE_MODE);
}

QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestRelocation : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void install_location_is_kept_only_when_asked_data();
    void install_location_is_kept_only_when_asked();
};

void TestRelocation::initTestCase()
{
    REQUIRE_STAND_INS(
        {QStringLiteral("ditto"), QStringLiteral("pkgbuild"), QStringLiteral("pkgutil"), QStringLiteral("installer")});
}

void TestRelocation::install_location_is_kept_only_when_asked_data()
{
    QTest::addColumn<bool>("always_here");
    QTest::newRow("unchecked: relocated onto the user's copy") << false;
    QTest::newRow("checked: installed at /Applications") << true;
}

void TestRelocation::install_location_is_kept_only_when_asked()
{
    QFETCH(bool, always_here);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString volume = scratch.filePath(QStringLiteral("volume"));
    const QString user_copy = volume + QStringLiteral("/Users/me/Applications/Foo.app");
    const QString own_place = volume + QStringLiteral("/Applications/Foo.app");
    const QString source = scratch.filePath(QStringLiteral("src/Foo.app"));
    const QString package = scratch.filePath(QStringLiteral("Foo.pkg"));
    const QString install_log = scratch.filePath(QStringLiteral("install.log"));
    make_foo(user_copy, true);
    make_foo(source, false);
    make_directory(scratch.filePath(QStringLiteral("receipts")));
    const QStringList user_copy_before = describe_tree(user_copy);

    ScopedEnvironment environment;
    environment.prepend_to_path(test_requirements::stand_in_dir());
    environment.set("CRATEMOOR_RECEIPTS_DIR", scratch.filePath(QStringLiteral("receipts")));
    environment.set("CRATEMOOR_INSTALL_LOG", install_log);

    // The build, through the window.
    MainWindow window;
    QCOMPARE(widget_of<QComboBox>(&window, "install_combo")->currentText(), QStringLiteral("/Applications"));
    widget_of<QLineEdit>(&window, "app_path_edit")->setText(source);
    widget_of<QLineEdit>(&window, "output_path_edit")->setText(package);
    widget_of<QLineEdit>(&window, "package_id_edit")->setText(QStringLiteral("com.example.foo.pkg"));
    widget_of<QLineEdit>(&window, "version_edit")->setText(QStringLiteral("2.0"));
    widget_of<QCheckBox>(&window, "always_here_checkbox")->setChecked(always_here);
    {
        ModalAnswerer answerer;
        answerer.press(QMessageBox::Ok);
        build_through_window(window, answerer);
        if (QTest::currentTestFailed())
            return;
        const QStringList log = log_entries_of(window);
        QVERIFY2(answerer.seen().at(0).title == QStringLiteral("Success"), qPrintable(log.join(QLatin1Char('\n'))));
        const bool pinned_in_log
            = log.contains(QStringLiteral("Turned off relocation for 1 bundle in component.plist"));
        QCOMPARE(pinned_in_log, always_here);
    }

    // The install onto the scratch volume.
    QProcess installer;
    installer.start(QStringLiteral("installer"), {QStringLiteral("-pkg"), package, QStringLiteral("-target"), volume});
    QVERIFY2(installer.waitForFinished(60000), "the installer did not end");
    const QString output = QString::fromUtf8(installer.readAllStandardOutput() + installer.readAllStandardError());
    QVERIFY2(installer.exitStatus() == QProcess::NormalExit && installer.exitCode() == 0, qPrintable(output));

    const QByteArray log = read_all(install_log);
    const QByteArray relocated = "Relocated bundle com.example.foo from ./Applications/Foo.app to "
        + QFile::encodeName(QFileInfo(user_copy).canonicalFilePath()) + "\n";
    if (!always_here) {
        // The user's copy is upgraded where it is: the new files in, the old-only file gone.
        QCOMPARE(read_all(user_copy + QStringLiteral("/Contents/MacOS/Foo")), QByteArray("new\n"));
        QVERIFY(QFileInfo::exists(user_copy + QStringLiteral("/Contents/Resources/new.txt")));
        QVERIFY(!QFileInfo::exists(user_copy + QStringLiteral("/Contents/Resources/old-only.txt")));
        QVERIFY(!QFileInfo::exists(own_place));
        QVERIFY2(log.contains(relocated), log.constData());
    } else {
        QCOMPARE(describe_tree(own_place), describe_tree(source));
        QCOMPARE(describe_tree(user_copy), user_copy_before);
        QVERIFY2(!log.contains("Relocated"), log.constData());
    }
}

QTEST_MAIN(TestRelocation)
#include "tst_relocation.moc"
