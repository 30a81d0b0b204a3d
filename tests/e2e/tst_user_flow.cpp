// The program as a user meets it: the real window (offscreen) builds a package from a generated
// bundle with the tool stand-ins, the installer stand-in installs it onto "/", and the window's
// other buttons report on the package, its receipt and the install log. Nothing is faked but
// the answers to the dialogs and the place of the install log.

#include "expected_texts.h"
#include "installed_tree.h"
#include "main_window.h"
#include "modal_answerer.h"
#include "package_builder_thread.h"
#include "scoped_environment.h"
#include "test_files.h"
#include "test_requirements.h"
#include "window_probe.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <algorithm>

namespace {

const QString PACKAGE_ID = QStringLiteral("com.tallowmere.hello");
const QString VERSION = QStringLiteral("1.2.3");
const QStringList STAND_INS = {QStringLiteral("ditto"), QStringLiteral("pkgbuild"),  QStringLiteral("pkgutil"),
                               QStringLiteral("lsbom"), QStringLiteral("installer"), QStringLiteral("osascript")};

// A small application bundle: Info.plist, an executable, a nested folder, a file with a UTF-8
// name, a private file and a relative symbolic link.
void make_flow_bundle(const QString& bundle)
{
    make_bundle(bundle);
    const QString resources = bundle + QStringLiteral("/Contents/Resources");
    make_directory(resources + QStringLiteral("/nested/deeper"));
    write_file(resources + QStringLiteral("/nested/deeper/data.txt"), "nested data\n", PLAIN_FILE_MODE);
    write_file(resources + QStringLiteral("/Gr\u00fc\u00dfe \u2713 \u65e5\u672c.txt"), "UTF-8 name\n", PLAIN_FILE_MODE);
    write_file(resources + QStringLiteral("/private.key"), "secret\n", QFile::ReadOwner | QFile::WriteOwner);
    if (!QFile::link(QStringLiteral("nested/deeper/data.txt"), resources + QStringLiteral("/current")))
        throw std::runtime_error("cannot link " + resources.toStdString() + "/current");
}

// The payload paths of the bundle as installed under `location`, in pkgutil's "./path" form:
// the folders of the location's chain, then every entry of the bundle.
QStringList payload_paths(const QString& location, const QString& bundle_name, const QString& source_bundle)
{
    QStringList paths = {QStringLiteral(".")};
    QString chain = QStringLiteral(".");
    for (const QString& part : location.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        chain += QLatin1Char('/') + part;
        paths.append(chain);
    }
    const QString bundle = chain + QLatin1Char('/') + bundle_name;
    for (const QString& line : describe_tree(source_bundle)) {
        const QString relative = line.left(line.indexOf(QLatin1Char('\t')));
        paths.append(relative == QLatin1String(".") ? bundle : bundle + QLatin1Char('/') + relative);
    }
    paths.sort();
    return paths;
}

QString joined(const QStringList& lines)
{
    return lines.join(QStringLiteral("\n    | "));
}

} // namespace

class TestUserFlow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void build_install_and_inspect_data();
    void build_install_and_inspect();

private:
    // One run of the flow: the paths of one row.
    struct Flow {
        QString location; // the custom install location
        QString bundle_name;
        QString source_bundle; // the generated bundle the form points at
        QString package; // the output path
        QString target; // where the bundle lands: location + "/" + bundle_name
        QString install_log;
    };

    void fill_form(MainWindow& window, const Flow& flow, bool browse_for_bundle);
    void build(MainWindow& window, ModalAnswerer& answerer, int boxes);
    void check_build_log(const QStringList& entries, const Flow& flow);
    void install(const Flow& flow);
    void keep_or_remove_existing_app(MainWindow& window, const Flow& flow);
    void inspect(MainWindow& window, const Flow& flow);
    void check_installed(MainWindow& window, const Flow& flow);
    void view_install_log(MainWindow& window, const Flow& flow);

    QTemporaryDir wrappers; // the tail wrapper
    QString tools_dir;
};

void TestUserFlow::initTestCase()
{
    REQUIRE_STAND_INS(STAND_INS);
    tools_dir = test_requirements::stand_in_dir();
    // The installer writes into "/" and gives the installed files their owners, and the removal
    // of an existing app asks for administrator privileges: like the macOS Installer, this needs root.
    REQUIRE_ROOT_OR_SKIP(QStringLiteral("the installer writes into / and gives the installed files their owners"));
    const QString tail = QStandardPaths::findExecutable(QStringLiteral("tail"));
    if (tail.isEmpty())
        SKIP_OR_FAIL_IN_CI(QStringLiteral("no tail on PATH"));

    // The log viewer always asks for /var/log/install.log; this tail reads the test's install
    // log in its place and passes every other argument on unchanged.
    QVERIFY(wrappers.isValid());
    const QByteArray script = "#!/bin/sh\n"
                              "for arg do\n"
                              "    shift\n"
                              "    if [ \"$arg\" = /var/log/install.log ]; then arg=$CRATEMOOR_INSTALL_LOG; fi\n"
                              "    set -- \"$@\" \"$arg\"\n"
                              "done\n"
                              "exec '"
        + QFile::encodeName(tail) + "' \"$@\"\n";
    write_file(wrappers.filePath(QStringLiteral("tail")), script,
               QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestUserFlow::build_install_and_inspect_data()
{
    QTest::addColumn<QString>("location_name"); // the install location's folder in the temporary folder
    QTest::addColumn<QString>("bundle_name");
    // Qt's own file dialog reads a name holding double quotes as a list of quoted names, so such
    // a bundle cannot be picked with "Browse..."; its path is typed (pasted) instead.
    QTest::addColumn<bool>("browse_for_bundle");
    QTest::newRow("plain") << QStringLiteral("Apps") << QStringLiteral("Hello World.app") << true;
    // The variables are unset where a mis-quoted command would run, so that a fault cannot
    // reach a real folder.
    QTest::newRow("shell characters") << QStringLiteral("Apps 'one' \"two\" $Z9 `id` back\\slash")
                                      << QStringLiteral("Hello 'W' \"o\" $Z8 `id` \\r.app") << false;
}

// Steps, in order: build into a fresh location (no question, "Success"); install onto "/"; build
// again and answer No, then Yes, to "App Already Exists"; inspect the package; check the receipt;
// view the install log.
void TestUserFlow::build_install_and_inspect()
{
    QFETCH(QString, location_name);
    QFETCH(QString, bundle_name);
    QFETCH(bool, browse_for_bundle);

    QTemporaryDir scratch; // in the system's temporary folder: made before TMPDIR moves below
    QVERIFY(scratch.isValid());
    Flow flow;
    flow.location = scratch.filePath(location_name);
    flow.bundle_name = bundle_name;
    flow.source_bundle = scratch.filePath(QStringLiteral("src/") + bundle_name);
    flow.package = scratch.filePath(QStringLiteral("Packages/Hello World.pkg"));
    flow.target = flow.location + QLatin1Char('/') + bundle_name;
    flow.install_log = scratch.filePath(QStringLiteral("install.log"));
    make_flow_bundle(flow.source_bundle);
    QVERIFY(QDir().mkpath(scratch.filePath(QStringLiteral("Packages"))));
    QVERIFY(QDir().mkpath(scratch.filePath(QStringLiteral("receipts"))));
    QVERIFY(QDir().mkpath(scratch.filePath(QStringLiteral("tmp"))));

    ScopedEnvironment environment;
    environment.prepend_to_path(tools_dir);
    environment.prepend_to_path(wrappers.path());
    environment.set("CRATEMOOR_RECEIPTS_DIR", scratch.filePath(QStringLiteral("receipts")));
    environment.set("CRATEMOOR_INSTALL_LOG", flow.install_log);
    environment.set("TMPDIR", scratch.filePath(QStringLiteral("tmp"))); // pkgutil --bom copies

    MainWindow window;
    fill_form(window, flow, browse_for_bundle);
    if (QTest::currentTestFailed())
        return;

    // 1. Nothing sits at the target yet: no question, the build succeeds.
    {
        ModalAnswerer answerer;
        answerer.press(QMessageBox::Ok);
        build(window, answerer, 1);
        if (QTest::currentTestFailed())
            return;
        const ModalAnswerer::Seen& box = answerer.seen().at(0);
        QCOMPARE(box.title, QStringLiteral("Success"));
        QCOMPARE(box.icon, QMessageBox::Information);
        QCOMPARE(box.text, success_report_text(flow.package, flow.target));
        QVERIFY(box.has_parent);
        QVERIFY(QFileInfo(flow.package).isFile());
        QVERIFY(QFileInfo(flow.package).size() > 0);
        check_build_log(log_entries_of(window), flow);
        if (QTest::currentTestFailed())
            return;
    }

    // 2. The installer stand-in installs the package onto "/".
    install(flow);
    if (QTest::currentTestFailed())
        return;

    // 3. The target exists now.
    keep_or_remove_existing_app(window, flow);
    if (QTest::currentTestFailed())
        return;

    // 4 to 6. The diagnostics.
    inspect(window, flow);
    if (QTest::currentTestFailed())
        return;
    check_installed(window, flow);
    if (QTest::currentTestFailed())
        return;
    view_install_log(window, flow);
}

// Custom location typed in, the bundle and the output chosen with the Browse buttons.
void TestUserFlow::fill_form(MainWindow& window, const Flow& flow, bool browse_for_bundle)
{
    auto* combo = widget_of<QComboBox>(&window, "install_combo");
    auto* custom = widget_of<QLineEdit>(&window, "custom_install_edit");
    combo->setCurrentText(QStringLiteral("Custom..."));
    QVERIFY(!custom->isHidden());
    custom->setText(flow.location);

    ModalAnswerer answerer;
    if (browse_for_bundle) {
        answerer.accept_file(flow.source_bundle);
        widget_of<QPushButton>(&window, "browse_app_btn")->click();
    } else {
        widget_of<QLineEdit>(&window, "app_path_edit")->setText(flow.source_bundle);
    }
    answerer.choose_file(flow.package.chopped(4)); // ".pkg" is added by the window
    widget_of<QPushButton>(&window, "browse_output_btn")->click();
    QCOMPARE(answerer.unexpected(), 0);
    QCOMPARE(widget_of<QLineEdit>(&window, "app_path_edit")->text(), flow.source_bundle);
    QCOMPARE(widget_of<QLineEdit>(&window, "output_path_edit")->text(), flow.package);

    widget_of<QLineEdit>(&window, "package_id_edit")->setText(PACKAGE_ID);
    widget_of<QLineEdit>(&window, "version_edit")->setText(VERSION);
}

// Presses "Build Package" and waits until `boxes` dialogs have come and gone and the worker has
// ended; every dialog was answered by the caller's queue.
void TestUserFlow::build(MainWindow& window, ModalAnswerer& answerer, int boxes)
{
    build_through_window(window, answerer, boxes);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(answerer.unexpected(), 0);
    QCOMPARE(answerer.pending(), 0);
}

// The entries of a successful build, in order: every stage, the pkgbuild command as run, the
// payload listing (all of it: it is shorter than the cap of 20), the clean-up and the report.
void TestUserFlow::check_build_log(const QStringList& entries, const Flow& flow)
{
    QVERIFY2(entries.size() > 2, qPrintable(joined(entries)));
    static const QRegularExpression created(
        QStringLiteral("^Created temporary directory: (/tmp/pkg_build_\\d{8}_\\d{6}\\S*)$"));
    const QRegularExpressionMatch staging = created.match(entries.at(1));
    QVERIFY2(staging.hasMatch(), qPrintable(entries.at(1)));
    const QString temp_dir = staging.captured(1);
    QVERIFY2(!QFileInfo::exists(temp_dir), qPrintable(temp_dir + QStringLiteral(" is left behind")));

    const auto stdout_entry = std::find_if(entries.cbegin(), entries.cend(), [](const QString& entry) {
        return entry.startsWith(QLatin1String("stdout: "));
    });
    QVERIFY2(stdout_entry != entries.cend(), qPrintable(joined(entries)));
    const QString pkgbuild_stdout = *stdout_entry;
    QVERIFY2(pkgbuild_stdout.contains(QStringLiteral("Wrote package to ") + flow.package), qPrintable(pkgbuild_stdout));

    const qint64 size = QFileInfo(flow.package).size();
    QStringList expected = {
        QStringLiteral("Starting package build..."),
        entries.at(1),
        QStringLiteral("Copying application to ") + flow.location + QStringLiteral("..."),
        QStringLiteral("Using ditto to copy ") + flow.bundle_name + QStringLiteral("..."),
        QStringLiteral("Building package with pkgbuild..."),
        QStringLiteral("Running: pkgbuild --root ") + temp_dir + QStringLiteral("/root --identifier ") + PACKAGE_ID
            + QStringLiteral(" --version ") + VERSION + QStringLiteral(" --install-location / --scripts ") + temp_dir
            + QStringLiteral("/scripts --filter /\\.git($|/) --filter /\\.hg($|/) --filter /\\.svn($|/) "
                             "--filter /CVS($|/) --filter /\\.DS_Store$ ")
            + flow.package,
        QStringLiteral("Package built successfully!"),
        pkgbuild_stdout,
        QStringLiteral("Package size: ") + QString::number(double(size) / (1024 * 1024), 'f', 2)
            + QStringLiteral(" MB"),
        QStringLiteral("Inspecting package contents..."),
        QStringLiteral("Package contents:"),
    };
    const QStringList payload = payload_paths(flow.location, flow.bundle_name, flow.source_bundle);
    QVERIFY2(payload.size() <= 20, "the bundle is meant to be listed whole");
    // The listing comes in pkgutil's order, which is not ours to fix: compare it sorted.
    const int listing_at = expected.size();
    expected += indented(payload);
    expected
        += QStringList{QStringLiteral("Payload check: the package holds all %1 entries staged").arg(payload.size()),
                       QStringLiteral("Package info retrieved"), QStringLiteral("Cleaned up temporary files"),
                       success_report_text(flow.package, flow.target)};
    QStringList actual = entries;
    if (actual.size() >= listing_at + payload.size())
        std::sort(actual.begin() + listing_at, actual.begin() + listing_at + payload.size());
    QCOMPARE(actual, expected);
}

// Runs `installer -pkg … -target /` as a user would in a terminal, then compares the installed
// bundle with the source, entry by entry, and reads the postinstall's lines in the install log.
void TestUserFlow::install(const Flow& flow)
{
    const QString scratch = QFileInfo(flow.location).path();
    const int tmp_mode = mode_of(QStringLiteral("/tmp"));
    const int scratch_mode = mode_of(scratch);

    QProcess installer;
    installer.start(QStringLiteral("installer"),
                    {QStringLiteral("-pkg"), flow.package, QStringLiteral("-target"), QStringLiteral("/")});
    QVERIFY2(installer.waitForFinished(60000), "the installer did not end");
    const QString output = QString::fromUtf8(installer.readAllStandardOutput() + installer.readAllStandardError());
    QVERIFY2(installer.exitStatus() == QProcess::NormalExit && installer.exitCode() == 0, qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("installer: The install was successful.")), qPrintable(output));

    QCOMPARE(describe_tree(flow.target), describe_tree(flow.source_bundle));
    // Folders that existed before the install keep their modes.
    QCOMPARE(mode_of(QStringLiteral("/tmp")), tmp_mode);
    QCOMPARE(mode_of(scratch), scratch_mode);

    QFile log(flow.install_log);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    QStringList postinstall;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const int at = line.indexOf(QStringLiteral(": ./postinstall: "));
        if (at >= 0)
            postinstall.append(line.mid(at + 17));
    }
    QVERIFY2(postinstall.size() > 3, qPrintable(text));
    QCOMPARE(postinstall.mid(0, 2),
             (QStringList{QStringLiteral("Package installed successfully"),
                          QStringLiteral("Installation location: ") + flow.target}));
    // Then `ls -la` of the installed bundle: its total, ".", "..", "Contents"; no warning.
    QVERIFY2(postinstall.at(2).startsWith(QStringLiteral("total ")), qPrintable(joined(postinstall)));
    QVERIFY2(postinstall.last().endsWith(QStringLiteral(" Contents")), qPrintable(joined(postinstall)));
    QVERIFY(!text.contains(QStringLiteral("WARNING: App not found")));
}

// "Build Package" with the app installed: No keeps it and builds; Yes removes exactly the
// target through osascript and builds, the log beginning with the removal.
void TestUserFlow::keep_or_remove_existing_app(MainWindow& window, const Flow& flow)
{
    const QStringList installed = describe_tree(flow.target);
    const QString neighbour = flow.location + QStringLiteral("/Other.app");
    QVERIFY(QDir().mkpath(neighbour));

    for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        ModalAnswerer answerer;
        answerer.press(answer);
        answerer.press(QMessageBox::Ok);
        build(window, answerer, 2);
        if (QTest::currentTestFailed())
            return;
        const ModalAnswerer::Seen& question = answerer.seen().at(0);
        QCOMPARE(question.title, QStringLiteral("App Already Exists"));
        QCOMPARE(question.text, existing_app_question(flow.target));
        QCOMPARE(question.buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        QVERIFY(question.has_parent);
        QCOMPARE(answerer.seen().at(1).title, QStringLiteral("Success"));
        QCOMPARE(answerer.seen().at(1).text, success_report_text(flow.package, flow.target));

        const QStringList entries = log_entries_of(window);
        if (answer == QMessageBox::No) {
            check_build_log(entries, flow);
            QCOMPARE(describe_tree(flow.target), installed);
        } else {
            QCOMPARE(entries.value(0), QStringLiteral("Removed existing app at ") + flow.target);
            check_build_log(entries.mid(1), flow);
            QCOMPARE(mode_of(flow.target), -1);
            QVERIFY(QFileInfo(neighbour).isDir());
        }
        if (QTest::currentTestFailed())
            return;
    }
}

// "Inspect Package": the payload files, the information record and the BOM listing.
void TestUserFlow::inspect(MainWindow& window, const Flow& flow)
{
    ModalAnswerer answerer;
    answerer.choose_file(flow.package);
    widget_of<QPushButton>(&window, "inspect_btn")->click();
    QCOMPARE(answerer.seen().size(), 1);
    QCOMPARE(answerer.seen().at(0).title, QStringLiteral("Select Package to Inspect"));
    QCOMPARE(answerer.unexpected(), 0);

    const QStringList payload = payload_paths(flow.location, flow.bundle_name, flow.source_bundle);
    const QStringList entries = log_entries_of(window);
    // Heading, contents, info, structure, the BOM file, then its listing.
    QVERIFY2(entries.size() == 3 + payload.size() + 3 + 1 + payload.size(), qPrintable(joined(entries)));
    QCOMPARE(entries.mid(0, 3),
             (QStringList{QStringLiteral("Inspecting package: ") + flow.package,
                          QStringLiteral("\n=== Package Contents ==="),
                          QStringLiteral("Total files: ") + QString::number(payload.size())}));
    QStringList files = entries.mid(3, payload.size());
    files.sort();
    QCOMPARE(files, indented(payload));

    int at = 3 + payload.size();
    QCOMPARE(entries.mid(at, 3),
             (QStringList{QStringLiteral("\n=== Package Info ==="),
                          QStringLiteral("package-id: ") + PACKAGE_ID + QStringLiteral("\nversion: ") + VERSION
                              + QStringLiteral("\nlocation: \n"),
                          QStringLiteral("\n=== Expanded Package Structure ===")}));
    at += 3;
    const QString bom_entry = entries.at(at);
    QVERIFY2(bom_entry.startsWith(QStringLiteral("BOM file: ")), qPrintable(bom_entry));
    const QString bom = bom_entry.mid(10);
    QCOMPARE(QFileInfo(bom).path(), QFileInfo(flow.location).path() + QStringLiteral("/tmp"));
    QVERIFY(QFileInfo(bom).isFile());

    // lsbom: "  path<TAB>mode<TAB>uid/gid…"; every payload path once, with the modes of the source.
    QStringList bom_paths;
    QString executable, link;
    for (const QString& entry : entries.mid(at + 1)) {
        const QStringList fields = entry.mid(2).split(QLatin1Char('\t'));
        QVERIFY2(entry.startsWith(QStringLiteral("  ")) && fields.size() >= 3, qPrintable(entry));
        bom_paths.append(fields.at(0));
        if (fields.at(0).endsWith(QStringLiteral("/Contents/MacOS/Hello")))
            executable = entry;
        if (fields.at(0).endsWith(QStringLiteral("/Contents/Resources/current")))
            link = entry;
    }
    bom_paths.sort();
    QCOMPARE(bom_paths, payload);
    QVERIFY2(executable.contains(QStringLiteral("\t100755\t0/0\t")), qPrintable(executable));
    QVERIFY2(link.contains(QStringLiteral("\t120755\t")) && link.endsWith(QStringLiteral("\tnested/deeper/data.txt")),
             qPrintable(link));
}

// "Check Installed Packages": the receipt the installer wrote, its files, its volume and
// location lines; the /Applications section depends on the machine and is only located.
void TestUserFlow::check_installed(MainWindow& window, const Flow& flow)
{
    widget_of<QPushButton>(&window, "check_btn")->click();
    const QStringList entries = log_entries_of(window);
    QVERIFY2(entries.size() > 4, qPrintable(joined(entries)));
    QCOMPARE(entries.mid(0, 3),
             (QStringList{QStringLiteral("Checking for package: ") + PACKAGE_ID + QLatin1Char('\n'),
                          QStringLiteral("=== Checking Package Receipt ==="),
                          QStringLiteral("\u2713 Package IS installed!")}));
    const QRegularExpression receipt(QStringLiteral("^package-id: ") + QRegularExpression::escape(PACKAGE_ID)
                                     + QStringLiteral("\nversion: ") + QRegularExpression::escape(VERSION)
                                     + QStringLiteral("\nvolume: /\nlocation: \ninstall-time: \\d+\n$"));
    QVERIFY2(receipt.match(entries.at(3)).hasMatch(), qPrintable(entries.at(3)));

    // The receipt lists the payload without "." and without the leading "./".
    QStringList files;
    for (const QString& path : payload_paths(flow.location, flow.bundle_name, flow.source_bundle)) {
        if (path != QLatin1String("."))
            files.append(QStringLiteral("  ") + path.mid(2));
    }
    QCOMPARE(entries.mid(4, 2),
             (QStringList{QStringLiteral("\n=== Checking Installed Files ==="),
                          QStringLiteral("Package installed %1 files:").arg(files.size())}));
    QStringList listed = entries.mid(6, files.size());
    listed.sort();
    QCOMPARE(listed, files);

    const int at = 6 + files.size();
    QCOMPARE(entries.mid(at, 5),
             (QStringList{QStringLiteral("\n=== Package Volume ==="), QStringLiteral("Package info (plist):"),
                          QStringLiteral("  \t<key>install-location</key>"), QStringLiteral("  \t<key>volume</key>"),
                          QStringLiteral("\n=== Checking /Applications ===")}));
    const QString applications = entries.value(at + 5);
    QVERIFY2(applications == QLatin1String("Found matching apps in /Applications:")
                 || applications == QLatin1String("No matching apps found in /Applications"),
             qPrintable(applications));
}

// "View Installation Log": the header, then the installer's lines as the log file holds them.
void TestUserFlow::view_install_log(MainWindow& window, const Flow& flow)
{
    QFile log(flow.install_log);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    QVERIFY2(text.count(QLatin1Char('\n')) < 100, "the log is meant to be shown whole");
    QVERIFY(
        text.contains(QStringLiteral(": ./postinstall: Installation location: ") + flow.target + QLatin1Char('\n')));

    widget_of<QPushButton>(&window, "log_btn")->click();
    QCOMPARE(log_entries_of(window),
             (QStringList{QStringLiteral("=== macOS Installation Log (last 100 lines) ===\n"), text}));
}

QTEST_MAIN(TestUserFlow)
#include "tst_user_flow.moc"
