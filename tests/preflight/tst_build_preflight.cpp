// "Build Package" before the launch: the warnings for an incomplete form, the question about an
// app already at the install target, and what each answer leads to.

#include "command_error.h"
#include "expected_texts.h"
#include "fake_tools.h"
#include "main_window.h"
#include "modal_answerer.h"
#include "preflight_fixture.h"
#include "removal_command.h"
#include "run_command.h"
#include "window_probe.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <memory>

namespace {

const QString kEarlierEntry = QStringLiteral("an earlier entry");

// The tools of a build, scripted so that every launched build ends at once with a failed copy.
void add_failing_build_tools(FakeTools& tools)
{
    tools.add(QStringLiteral("ditto"), {1, {}, "ditto: copy refused\n"});
}

} // namespace

class TestBuildPreflight : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void refuses_an_incomplete_form_data();
    void refuses_an_incomplete_form();
    void asks_only_when_the_target_exists_data();
    void asks_only_when_the_target_exists();
    void answers_data();
    void answers();
    void yes_removes_the_app_through_osascript();
    void shows_outside_text_as_plain_text_data();
    void shows_outside_text_as_plain_text();
    void refuses_bad_new_choices_data();
    void refuses_bad_new_choices();

private:
    void fill_form(MainWindow& window, const QString& custom_location);
    // Presses "Build Package"; when a build was launched, waits for its end report to be shown.
    void press_build(MainWindow& window, ModalAnswerer& answerer);
    void verify_nothing_changed(MainWindow& window);
    QString in_scratch(QString text) const { return text.replace(QStringLiteral("%S"), scratch->path()); }

    std::unique_ptr<QTemporaryDir> scratch;
    QString apps;
};

void TestBuildPreflight::init()
{
    scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(scratch->isValid());
    apps = scratch->filePath(QStringLiteral("apps"));
    QVERIFY(QDir().mkpath(apps));
}

void TestBuildPreflight::cleanup()
{
    scratch.reset();
}

void TestBuildPreflight::fill_form(MainWindow& window, const QString& custom_location)
{
    widget_of<QLineEdit>(&window, "app_path_edit")->setText(QStringLiteral("/src/Hello.app"));
    widget_of<QLineEdit>(&window, "output_path_edit")->setText(scratch->filePath(QStringLiteral("Out.pkg")));
    widget_of<QComboBox>(&window, "install_combo")->setCurrentText(QStringLiteral("Custom..."));
    widget_of<QLineEdit>(&window, "custom_install_edit")->setText(custom_location);
    window.log(kEarlierEntry);
}

void TestBuildPreflight::press_build(MainWindow& window, ModalAnswerer& answerer)
{
    auto* build = widget_of<QPushButton>(&window, "build_btn");
    build->click();
    if (MainWindowProbe::builder_thread(window) == nullptr)
        return;
    QVERIFY(!build->isEnabled());
    answerer.press(QMessageBox::Ok); // the build's end report
    QTRY_VERIFY(build->isEnabled());
    QTRY_COMPARE(answerer.pending(), 0);
}

void TestBuildPreflight::verify_nothing_changed(MainWindow& window)
{
    QCOMPARE(log_entries_of(window), QStringList{kEarlierEntry});
    QVERIFY(MainWindowProbe::builder_thread(window) == nullptr);
    QVERIFY(widget_of<QPushButton>(&window, "build_btn")->isEnabled());
    QVERIFY(!widget_of<QProgressBar>(&window, "progress_bar")->isVisible());
}

void TestBuildPreflight::refuses_an_incomplete_form_data()
{
    // "%S" stands for a scratch folder that exists, so a target made from it would exist too.
    QTest::addColumn<QString>("app_path");
    QTest::addColumn<QString>("output_path");
    QTest::addColumn<QString>("package_id");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("location"); // the text chosen in install_combo
    QTest::addColumn<QString>("custom");
    QTest::addColumn<QString>("warning");

    const QString id = QStringLiteral("com.example.hello");
    const QString ver = QStringLiteral("1.0");
    const QString app = QStringLiteral("/src/Hello.app");
    const QString out = QStringLiteral("/out/Hello.pkg");
    const QString apps = QStringLiteral("/Applications");
    const QString custom = QStringLiteral("Custom...");
    const QString no_bundle = QStringLiteral("The application path does not name an application bundle: ");

    QTest::newRow("fresh window") << QString() << QString() << QStringLiteral("com.tallowmere.package")
                                  << QStringLiteral("1.0.0") << apps << QString()
                                  << QStringLiteral("Please select an application bundle");
    QTest::newRow("every field empty") << QString() << QString() << QString() << QString() << custom << QString()
                                       << QStringLiteral("Please select an application bundle");
    QTest::newRow("only the app path") << app << QString() << QString() << QString() << apps << QString()
                                       << QStringLiteral("Please specify output location");
    QTest::newRow("no identifier") << app << out << QString() << ver << apps << QString()
                                   << QStringLiteral("Please specify package identifier");
    QTest::newRow("version before custom location")
        << app << out << id << QString() << custom << QString() << QStringLiteral("Please specify version");
    QTest::newRow("empty custom location")
        << app << out << id << ver << custom << QString() << QStringLiteral("Please specify custom install location");
    QTest::newRow("app path /") << QStringLiteral("/") << out << id << ver << custom << QStringLiteral("%S")
                                << no_bundle + QStringLiteral("/");
    QTest::newRow("app path .") << QStringLiteral("./") << out << id << ver << custom << QStringLiteral("%S")
                                << no_bundle + QStringLiteral("./");
    QTest::newRow("app path ending in ..")
        << QStringLiteral("/Users/me/Build/..") << out << id << ver << custom << QStringLiteral("%S/apps")
        << no_bundle + QStringLiteral("/Users/me/Build/..");
    QTest::newRow("bundle then ..") << QStringLiteral("Foo.app/../") << out << id << ver << custom
                                    << QStringLiteral("%S/apps") << no_bundle + QStringLiteral("Foo.app/../");
    QTest::newRow("bundle name checked before custom location")
        << QStringLiteral("/") << out << id << ver << custom << QString() << no_bundle + QStringLiteral("/");
    QTest::newRow("custom location with ..") << app << out << id << ver << custom << QStringLiteral("%S/apps/..")
                                             << QStringLiteral("The install location must not contain \"..\": "
                                                               "%S/apps/..");
}

void TestBuildPreflight::refuses_an_incomplete_form()
{
    QFETCH(QString, app_path);
    QFETCH(QString, output_path);
    QFETCH(QString, package_id);
    QFETCH(QString, version);
    QFETCH(QString, location);
    QFETCH(QString, custom);
    QFETCH(QString, warning);

    // Were the checks to let the path through, "Hello.app" would exist at the target.
    make_bundle(apps + QStringLiteral("/Hello.app"));
    FakeTools tools;
    tools.add(QStringLiteral("osascript"), {});
    add_failing_build_tools(tools);
    MainWindow window;
    widget_of<QLineEdit>(&window, "app_path_edit")->setText(app_path);
    widget_of<QLineEdit>(&window, "output_path_edit")->setText(output_path);
    widget_of<QLineEdit>(&window, "package_id_edit")->setText(package_id);
    widget_of<QLineEdit>(&window, "version_edit")->setText(version);
    widget_of<QComboBox>(&window, "install_combo")->setCurrentText(location);
    widget_of<QLineEdit>(&window, "custom_install_edit")->setText(in_scratch(custom));
    window.log(kEarlierEntry);

    ModalAnswerer answerer;
    answerer.press(QMessageBox::Ok);
    press_build(window, answerer);

    QCOMPARE(answerer.seen().size(), 1);
    const ModalAnswerer::Seen& box = answerer.seen().first();
    QCOMPARE(box.title, QStringLiteral("Error"));
    QCOMPARE(box.text, in_scratch(warning));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box.parent, &window);
    QCOMPARE(answerer.unexpected(), 0);
    verify_nothing_changed(window);
    QVERIFY(tools.calls().isEmpty());
    QVERIFY(QFileInfo::exists(apps + QStringLiteral("/Hello.app")));
}

void TestBuildPreflight::asks_only_when_the_target_exists_data()
{
    // "%S" stands for the scratch folder, which holds "apps". `existing` is made before the press.
    QTest::addColumn<QString>("app_path");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("location"); // the text chosen in install_combo
    QTest::addColumn<QString>("custom");
    QTest::addColumn<QString>("existing"); // what sits at %S/apps/Hello.app: "", "app", "file", "dangling link"
    QTest::addColumn<QString>("asked_about"); // the target named in the question; empty: no question

    const QString app = QStringLiteral("/src/Hello.app");
    const QString custom = QStringLiteral("Custom...");
    const QString target = QStringLiteral("%S/apps/Hello.app");

    QTest::newRow("nothing there") << app << QStringLiteral("1.0") << custom << QStringLiteral("%S/apps") << QString()
                                   << QString();
    QTest::newRow("an app") << app << QStringLiteral("1.0") << custom << QStringLiteral("%S/apps")
                            << QStringLiteral("app") << target;
    QTest::newRow("a plain file") << app << QStringLiteral("1.0") << custom << QStringLiteral("%S/apps")
                                  << QStringLiteral("file") << target;
    QTest::newRow("a dangling link") << app << QStringLiteral("1.0") << custom << QStringLiteral("%S/apps")
                                     << QStringLiteral("dangling link") << QString();
    QTest::newRow("location with a trailing /")
        << app << QStringLiteral("1.0") << custom << QStringLiteral("%S/apps/") << QStringLiteral("app") << target;
    QTest::newRow("location not normalised")
        << app << QStringLiteral("1.0") << custom << QStringLiteral("%S//./apps//.") << QStringLiteral("app") << target;
    QTest::newRow("app path with a trailing /")
        << QStringLiteral("/src/./Hello.app//") << QStringLiteral("1.0") << custom << QStringLiteral("%S/apps")
        << QStringLiteral("app") << target;
    QTest::newRow("custom location ignored for a fixed one")
        << app << QStringLiteral("1.0") << QStringLiteral("/Applications") << QStringLiteral("%S/apps")
        << QStringLiteral("app") << QString();
    QTest::newRow("version of one space")
        << app << QStringLiteral(" ") << custom << QStringLiteral("%S/apps") << QString() << QString();
}

void TestBuildPreflight::asks_only_when_the_target_exists()
{
    QFETCH(QString, app_path);
    QFETCH(QString, version);
    QFETCH(QString, location);
    QFETCH(QString, custom);
    QFETCH(QString, existing);
    QFETCH(QString, asked_about);

    const QString target = apps + QStringLiteral("/Hello.app");
    if (existing == QLatin1String("app"))
        make_bundle(target);
    else if (existing == QLatin1String("file"))
        write_file(target, "x");
    else if (existing == QLatin1String("dangling link"))
        QVERIFY(QFile::link(scratch->filePath(QStringLiteral("gone")), target));

    FakeTools tools;
    tools.add(QStringLiteral("osascript"), {});
    add_failing_build_tools(tools);
    MainWindow window;
    fill_form(window, in_scratch(custom));
    widget_of<QLineEdit>(&window, "app_path_edit")->setText(app_path);
    widget_of<QLineEdit>(&window, "version_edit")->setText(version);
    widget_of<QComboBox>(&window, "install_combo")->setCurrentText(location);

    ModalAnswerer answerer;
    if (!asked_about.isEmpty())
        answerer.press(QMessageBox::No);
    press_build(window, answerer);

    QVERIFY2(MainWindowProbe::builder_thread(window) != nullptr, "no build was launched");
    const QList<ModalAnswerer::Seen>& seen = answerer.seen();
    QCOMPARE(seen.size(), asked_about.isEmpty() ? 1 : 2); // the question, then the build's end report
    if (!asked_about.isEmpty()) {
        QCOMPARE(seen.first().title, QStringLiteral("App Already Exists"));
        QCOMPARE(seen.first().text, existing_app_question(in_scratch(asked_about)));
        QCOMPARE(seen.first().icon, QMessageBox::Question);
        QCOMPARE(seen.first().buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        QCOMPARE(seen.first().parent, &window);
    }
    QCOMPARE(seen.last().text, QStringLiteral("Failed to copy app: ditto: copy refused\n"));
    QCOMPARE(answerer.unexpected(), 0);
    // The launch receives the location as typed, not the normalised one.
    const QStringList entries = log_entries_of(window);
    const QString handed_over = location == QLatin1String("Custom...") ? in_scratch(custom) : location;
    QVERIFY2(entries.contains(QStringLiteral("Copying application to ") + handed_over + QStringLiteral("...")),
             qPrintable(entries.join(QLatin1Char('|'))));
    QVERIFY(tools.calls(QStringLiteral("osascript")).isEmpty());
    QCOMPARE(QFileInfo(target).isSymLink() || QFileInfo::exists(target), !existing.isEmpty());
}

void TestBuildPreflight::answers_data()
{
    QTest::addColumn<QString>("answer"); // "Yes", "No", "Cancel" or "Escape"
    QTest::addColumn<int>("osascript_exit"); // -1: no osascript on PATH
    QTest::addColumn<QByteArray>("osascript_stderr");
    QTest::addColumn<QString>("warning"); // empty: no warning box
    QTest::addColumn<bool>("removal_run");
    QTest::addColumn<bool>("launched");

    const QByteArray canceled("0:117: execution error: User canceled. (-128)\n");
    QTest::newRow("Cancel") << QStringLiteral("Cancel") << 0 << QByteArray() << QString() << false << false;
    QTest::newRow("Escape counts as Cancel")
        << QStringLiteral("Escape") << 0 << QByteArray() << QString() << false << false;
    QTest::newRow("No keeps the app") << QStringLiteral("No") << 0 << QByteArray() << QString() << false << true;
    QTest::newRow("Yes, removed") << QStringLiteral("Yes") << 0 << QByteArray() << QString() << true << true;
    QTest::newRow("Yes, prompt cancelled")
        << QStringLiteral("Yes") << 1 << canceled
        << QStringLiteral("Failed to remove existing app: ") + QString::fromUtf8(canceled) << true << false;
    QTest::newRow("Yes, no osascript") << QStringLiteral("Yes") << -1 << QByteArray()
                                       << QStringLiteral("Failed to remove existing app: <failure>") << false << false;
}

void TestBuildPreflight::answers()
{
    QFETCH(QString, answer);
    QFETCH(int, osascript_exit);
    QFETCH(QByteArray, osascript_stderr);
    QFETCH(QString, warning);
    QFETCH(bool, removal_run);
    QFETCH(bool, launched);

    const QString target = apps + QStringLiteral("/Hello.app");
    make_bundle(target);
    FakeTools tools(osascript_exit < 0 ? FakeTools::Path::Only : FakeTools::Path::Prepend);
    if (osascript_exit >= 0)
        tools.add(QStringLiteral("osascript"), {osascript_exit, {}, osascript_stderr});
    add_failing_build_tools(tools);
    if (warning.endsWith(QLatin1String("<failure>"))) {
        try {
            run_command(removal_command(target));
            QFAIL("osascript was found on PATH");
        } catch (const CommandError& error) {
            warning.replace(QStringLiteral("<failure>"), error.description());
        }
    }

    MainWindow window;
    fill_form(window, apps);
    ModalAnswerer answerer;
    if (answer == QLatin1String("Escape"))
        answerer.press_escape();
    else
        answerer.press(answer == QLatin1String("Yes")      ? QMessageBox::Yes
                           : answer == QLatin1String("No") ? QMessageBox::No
                                                           : QMessageBox::Cancel);
    if (!warning.isEmpty())
        answerer.press(QMessageBox::Ok);
    press_build(window, answerer);

    QCOMPARE(answerer.unexpected(), 0);
    QList<ModalAnswerer::Seen> seen = answerer.seen();
    QVERIFY(!seen.isEmpty());
    QCOMPARE(seen.takeFirst().title, QStringLiteral("App Already Exists"));
    if (!warning.isEmpty()) {
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first().title, QStringLiteral("Error"));
        QCOMPARE(seen.first().icon, QMessageBox::Warning);
        QCOMPARE(seen.first().text, warning);
    }
    QCOMPARE(tools.calls(QStringLiteral("osascript")),
             removal_run ? QList<QStringList>{removal_command(target)} : QList<QStringList>{});
    QVERIFY(QFileInfo::exists(target)); // the fake osascript removes nothing

    if (!launched) {
        verify_nothing_changed(window);
        return;
    }
    QVERIFY(MainWindowProbe::builder_thread(window) != nullptr);
    const QStringList entries = log_entries_of(window);
    QVERIFY(entries.size() >= 2);
    if (removal_run) {
        QCOMPARE(entries.at(0), QStringLiteral("Removed existing app at ") + target);
        QCOMPARE(entries.at(1), QStringLiteral("Starting package build..."));
    } else {
        QCOMPARE(entries.at(0), QStringLiteral("Starting package build..."));
    }
}

void TestBuildPreflight::yes_removes_the_app_through_osascript()
{
    REQUIRE_STAND_INS({"osascript"});
    ScopedEnvironment stand_in_first;
    stand_in_first.prepend_to_path(test_requirements::stand_in_dir());
    FakeTools tools; // in front of the stand-in, for the build's own tools only
    add_failing_build_tools(tools);

    const QString target = apps + QStringLiteral("/it's \"Hello\" $(x).app");
    const QString decoy = apps + QStringLiteral("/it's \"Hello\" .app");
    make_bundle(target);
    write_file(decoy, "x");

    MainWindow window;
    fill_form(window, apps + QStringLiteral("/"));
    widget_of<QLineEdit>(&window, "app_path_edit")->setText(QStringLiteral("/src/it's \"Hello\" $(x).app"));
    ModalAnswerer answerer;
    answerer.press(QMessageBox::Yes);
    press_build(window, answerer);

    QCOMPARE(answerer.unexpected(), 0);
    QVERIFY(!QFileInfo::exists(target));
    QVERIFY(QFileInfo::exists(decoy));
    QVERIFY(QFileInfo::exists(apps));
    const QStringList entries = log_entries_of(window);
    QVERIFY(!entries.isEmpty());
    QCOMPARE(entries.first(), QStringLiteral("Removed existing app at ") + target);
}

void TestBuildPreflight::shows_outside_text_as_plain_text_data()
{
    // Names and tool output holding markup reach the boxes verbatim and are never rendered.
    QTest::addColumn<QString>("app_path");
    QTest::addColumn<bool>("target_exists");
    QTest::addColumn<QStringList>("texts"); // "%S" stands for the scratch folder

    const QString bundle = QStringLiteral("<b>Bold &amp; <img src=x>.app");
    const QString failure = QStringLiteral("Failed to copy app: <i>copy</i> refused &lt;\n");
    QTest::newRow("question, then the build's error") << QStringLiteral("/src/")
            + bundle << true << QStringList{existing_app_question(QStringLiteral("%S/apps/") + bundle), failure};
    QTest::newRow("the build's error") << QStringLiteral("/src/") + bundle << false << QStringList{failure};
    QTest::newRow("a path without a bundle name")
        << QStringLiteral("/src/<b>x</b>/..") << false
        << QStringList{QStringLiteral("The application path does not name an application bundle: /src/<b>x</b>/..")};
}

void TestBuildPreflight::shows_outside_text_as_plain_text()
{
    QFETCH(QString, app_path);
    QFETCH(bool, target_exists);
    QFETCH(QStringList, texts);

    if (target_exists)
        make_bundle(apps + QLatin1Char('/') + app_path.section(QLatin1Char('/'), -1));
    FakeTools tools;
    tools.add(QStringLiteral("osascript"), {});
    tools.add(QStringLiteral("ditto"), {1, {}, "<i>copy</i> refused &lt;\n"});
    MainWindow window;
    fill_form(window, apps);
    widget_of<QLineEdit>(&window, "app_path_edit")->setText(app_path);

    ModalAnswerer answerer;
    if (target_exists)
        answerer.press(QMessageBox::No);
    else if (texts.size() == 1 && !texts.first().startsWith(QLatin1String("Failed")))
        answerer.press(QMessageBox::Ok); // the warning; no build is launched
    press_build(window, answerer);
    QTRY_COMPARE(answerer.seen().size(), texts.size());
    for (int i = 0; i < texts.size(); ++i) {
        QCOMPARE(answerer.seen().at(i).text, in_scratch(texts.at(i)));
        QCOMPARE(answerer.seen().at(i).text_format, Qt::PlainText);
    }
    QCOMPARE(answerer.unexpected(), 0);
}

void TestBuildPreflight::refuses_bad_new_choices_data()
{
    // "%S" stands for the scratch folder, which holds "page.txt", "image.png" and "apps".
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("warning");
    const QString product = QStringLiteral("Distribution package, ");
    QTest::newRow("page missing") << "welcome_edit"
                                  << "%S/gone.rtf" << product + "welcome page: the file \"%S/gone.rtf\" does not exist";
    QTest::newRow("page of another kind")
        << "license_edit"
        << "%S/image.png" << product + "license page: \"%S/image.png\" is not a .txt, .rtf or .html file";
    QTest::newRow("page is a folder") << "conclusion_edit"
                                      << "%S/apps.txt"
                                      << product + "conclusion page: the file \"%S/apps.txt\" does not exist";
    QTest::newRow("background is a page")
        << "background_dark_edit"
        << "%S/page.txt" << product + "background (dark): \"%S/page.txt\" is not a .png, .jpg, .tiff or .gif file";
    QTest::newRow("version with letters")
        << "minimum_macos_edit"
        << "eleven" << product + "minimum macOS: \"eleven\" is not a macOS version such as 11.0 or 10.15";
    QTest::newRow("version too old") << "minimum_macos_edit"
                                     << "9.2"
                                     << product + "minimum macOS: \"9.2\" is not a macOS version such as 11.0 or 10.15";
    QTest::newRow("unknown architecture")
        << "architectures_edit"
        << "arm64 ppc" << product + "architectures: \"ppc\" is not one of arm64, x86_64";
    QTest::newRow("plain http") << "download_url_edit"
                                << "http://example.com/App.pkg"
                                << product
            + "download URL: \"http://example.com/App.pkg\" is not an https URL (https://host/path/App.pkg)";
    QTest::newRow("no host") << "download_url_edit"
                             << "https:///App.pkg"
                             << product
            + "download URL: \"https:///App.pkg\" is not an https URL (https://host/path/App.pkg)";
    QTest::newRow("scripts folder missing") << "scripts_folder_edit"
                                            << "%S/no-scripts"
                                            << "Scripts folder: \"%S/no-scripts\" is not a folder";
}

// A wrong value in a new field is refused before anything is asked or run, in a box that names
// the field; the build's form is left as it was.
void TestBuildPreflight::refuses_bad_new_choices()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, warning);
    write_file(scratch->filePath(QStringLiteral("page.txt")), "page\n");
    write_file(scratch->filePath(QStringLiteral("image.png")), "image");
    make_directory(scratch->filePath(QStringLiteral("apps.txt")));
    make_bundle(apps + QStringLiteral("/Hello.app")); // were the checks passed, the question would come
    FakeTools tools;
    add_failing_build_tools(tools);
    MainWindow window;
    fill_form(window, apps);
    if (field != QLatin1String("scripts_folder_edit"))
        widget_of<QGroupBox>(&window, "product_box")->setChecked(true);
    widget_of<QLineEdit>(&window, field.toLatin1().constData())->setText(in_scratch(text));

    ModalAnswerer answerer;
    answerer.press(QMessageBox::Ok);
    press_build(window, answerer);
    QCOMPARE(answerer.seen().size(), 1);
    QCOMPARE(answerer.seen().first().title, QStringLiteral("Error"));
    QCOMPARE(answerer.seen().first().text, in_scratch(warning));
    verify_nothing_changed(window);
    QVERIFY(tools.calls().isEmpty());
}

QTEST_MAIN(TestBuildPreflight)
#include "tst_build_preflight.moc"
