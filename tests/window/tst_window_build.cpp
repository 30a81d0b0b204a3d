#include "expected_texts.h"
#include "fake_tools.h"
#include "main_window.h"
#include "modal_answerer.h"
#include "package_builder_thread.h"
#include "window_probe.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

namespace {

// The staging directory a build named in its log, or an empty text before it has.
QString staging_directory_of(MainWindow& window)
{
    const QString prefix = QStringLiteral("Created temporary directory: ");
    // The first match is returned. A launch clears the log, so entries of an earlier build cannot
    // be picked up.
    for (const QString& entry : log_entries_of(window)) {
        if (entry.startsWith(prefix))
            return entry.mid(prefix.size());
    }
    return {};
}

} // namespace

class TestWindowBuild : public QObject {
    Q_OBJECT

private slots:
    void init();
    void build_reports_success_in_a_box();
    void failed_build_reports_in_a_critical_box();
    void consecutive_builds_replace_the_worker();
    void closing_the_window_during_a_build();

private:
    void fill_form(MainWindow& window);
    void add_working_tools(FakeTools& tools, int pkgbuild_delay_ms = 0);

    std::unique_ptr<QTemporaryDir> scratch;
    QString output_path;
};

// Qt Test calls this before each test function. Replacing scratch deletes the previous directory,
// so no output file carries over.
void TestWindowBuild::init()
{
    scratch = std::make_unique<QTemporaryDir>();
    output_path = scratch->filePath(QStringLiteral("Out.pkg"));
    // The fake pkgbuild only prints a message, so the finished package is put here beforehand. Its
    // 1024 * 1024 bytes are what the log later reports as "1.00 MB".
    QFile package(output_path);
    QVERIFY(package.open(QIODevice::WriteOnly));
    package.write(QByteArray(1024 * 1024, 'p'));
}

void TestWindowBuild::fill_form(MainWindow& window)
{
    widget_of<QLineEdit>(&window, "app_path_edit")->setText(QStringLiteral("/src/Hello.app"));
    widget_of<QComboBox>(&window, "install_combo")->setCurrentText(QStringLiteral("Custom..."));
    // The path field counts only with "Custom..." selected. The trailing slash is deliberate: it
    // is kept, and the success report shows "/opt/apps//Hello.app".
    widget_of<QLineEdit>(&window, "custom_install_edit")->setText(QStringLiteral("/opt/apps/"));
    widget_of<QLineEdit>(&window, "output_path_edit")->setText(output_path);
}

void TestWindowBuild::add_working_tools(FakeTools& tools, int pkgbuild_delay_ms)
{
    tools.add(QStringLiteral("ditto"), {});
    tools.add(QStringLiteral("pkgbuild"), {0, "pkgbuild: Wrote package\n", {}, pkgbuild_delay_ms, 0});
    tools.add(QStringLiteral("pkgutil"), {QStringLiteral("--payload-files")}, {0, ".\n./opt\n./opt/apps\n", {}});
    tools.add(QStringLiteral("pkgutil"), {});
}

void TestWindowBuild::build_reports_success_in_a_box()
{
    FakeTools tools;
    // The delay keeps the build running while the launch state is checked.
    add_working_tools(tools, 300);
    MainWindow window;
    fill_form(window);
    auto* log = widget_of<QTextEdit>(&window, "log_text");
    window.log(QStringLiteral("an earlier entry"));
    auto* bar = widget_of<QProgressBar>(&window, "progress_bar");
    auto* build = widget_of<QPushButton>(&window, "build_btn");
    ModalAnswerer answerer;
    answerer.press(QMessageBox::Ok);

    QTest::mouseClick(build, Qt::LeftButton);
    // the launch: log cleared, busy bar shown, the button disabled until the end report
    QVERIFY(!bar->isHidden());
    // A range from 0 to 0 makes a QProgressBar show a busy indicator instead of a percentage.
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 0);
    QVERIFY(!build->isEnabled());
    QVERIFY(!log->toPlainText().contains(QStringLiteral("an earlier entry")));
    QVERIFY(MainWindowProbe::builder_thread(window) != nullptr);

    QTRY_COMPARE_WITH_TIMEOUT(answerer.seen().size(), 1, 20000);
    // The box is counted as soon as it is seen, and the button may be enabled slightly later,
    // hence another wait.
    QTRY_VERIFY(build->isEnabled());
    QVERIFY(bar->isHidden());
    const ModalAnswerer::Seen& box = answerer.seen().first();
    QCOMPARE(box.title, QStringLiteral("Success"));
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.parent, &window);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box.text, success_report_text(output_path, QStringLiteral("/opt/apps//Hello.app")));

    const QStringList entries = log_entries_of(window);
    QCOMPARE(entries.first(), QStringLiteral("Starting package build..."));
    QVERIFY(entries.contains(QStringLiteral("Copying application to /opt/apps/...")));
    QVERIFY(entries.contains(QStringLiteral("Package size: 1.00 MB")));
    QVERIFY(entries.contains(QStringLiteral("  ./opt")));
    // The whole report, line breaks included, also ends the log as a single entry.
    QCOMPARE(entries.last(), box.text);
    QCOMPARE(tools.calls(QStringLiteral("ditto")).size(), 1);
}

// ditto exits with 1, so the build must stop there: its error output appears unchanged in the box,
// final newline included, and pkgbuild is never called.
void TestWindowBuild::failed_build_reports_in_a_critical_box()
{
    FakeTools tools;
    tools.add(QStringLiteral("ditto"), {1, {}, "ditto: /src/Hello.app: No such file or directory\n"});
    MainWindow window;
    fill_form(window);
    ModalAnswerer answerer;
    answerer.press(QMessageBox::Ok);
    QTest::mouseClick(widget_of<QPushButton>(&window, "build_btn"), Qt::LeftButton);

    QTRY_COMPARE_WITH_TIMEOUT(answerer.seen().size(), 1, 20000);
    const ModalAnswerer::Seen& box = answerer.seen().first();
    QCOMPARE(box.title, QStringLiteral("Error"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.text, QStringLiteral("Failed to copy app: ditto: /src/Hello.app: No such file or directory\n"));
    QTRY_VERIFY(widget_of<QPushButton>(&window, "build_btn")->isEnabled());
    QCOMPARE(log_entries_of(window).last(), box.text);
    QVERIFY(tools.calls(QStringLiteral("pkgbuild")).isEmpty());
}

void TestWindowBuild::consecutive_builds_replace_the_worker()
{
    FakeTools tools;
    add_working_tools(tools);
    MainWindow window;
    fill_form(window);
    ModalAnswerer answerer;
    PackageBuilderThread* previous = nullptr;
    for (int round = 1; round <= 3; ++round) {
        answerer.press(QMessageBox::Ok);
        QTest::mouseClick(widget_of<QPushButton>(&window, "build_btn"), Qt::LeftButton);
        PackageBuilderThread* current = MainWindowProbe::builder_thread(window);
        // The old pointer is only compared, never dereferenced, since its thread may be gone by
        // now.
        QVERIFY(current != nullptr && current != previous);
        previous = current;
        // The answerer keeps the boxes of earlier rounds, so the expected count equals the round
        // number.
        QTRY_COMPARE_WITH_TIMEOUT(answerer.seen().size(), round, 20000);
        QCOMPARE(answerer.seen().last().title, QStringLiteral("Success"));
        // A disabled button ignores clicks, so the next round has to wait for it.
        QTRY_VERIFY(widget_of<QPushButton>(&window, "build_btn")->isEnabled());
    }
    QCOMPARE(tools.calls(QStringLiteral("pkgbuild")).size(), 3);
}

void TestWindowBuild::closing_the_window_during_a_build()
{
    FakeTools tools;
    add_working_tools(tools, 1500);
    // Held by pointer so that the test can destroy the window while the build is running.
    auto window = std::make_unique<MainWindow>();
    fill_form(*window);
    window->show();
    ModalAnswerer answerer;
    QTest::mouseClick(widget_of<QPushButton>(window.get(), "build_btn"), Qt::LeftButton);
    // Once pkgbuild has been called, its 1.5 second delay leaves time to close the window in the
    // middle of the build.
    QTRY_VERIFY_WITH_TIMEOUT(!tools.calls(QStringLiteral("pkgbuild")).isEmpty(), 20000);
    QTRY_VERIFY(!staging_directory_of(*window).isEmpty());
    // Read now, because the log disappears with the window.
    const QString staging = staging_directory_of(*window);
    QVERIFY(QFileInfo(staging).isDir());

    window->close();
    window.reset(); // waits for the running build; must neither crash nor report into the gone window
    // Gives late queued events a chance to arrive; a box opened by one of them would show up in
    // seen().
    QCoreApplication::processEvents();
    QTest::qWait(50);
    QVERIFY(answerer.seen().isEmpty());
    QCOMPARE(tools.calls(QStringLiteral("pkgutil")).size(), 2); // the build ran to its end
    QVERIFY2(!QFileInfo::exists(staging), "the staging directory was left behind");
}

QTEST_MAIN(TestWindowBuild)
#include "tst_window_build.moc"
