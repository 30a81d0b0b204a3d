#include "diagnostic_window.h"
#include "fake_tools.h"
#include "modal_answerer.h"
#include "package_builder_thread.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// A diagnostic pressed while a build runs clears the build's entries so far; whatever the build
// reports meanwhile is logged after the diagnostic's last entry.
class TestDiagnosticsDuringBuild : public QObject {
    Q_OBJECT

private slots:
    void build_entries_follow_the_diagnostic_data();
    void build_entries_follow_the_diagnostic();

private:
    // The tools the three diagnostics run; the first command of each takes `slow_ms`.
    static void add_diagnostic_tools(FakeTools& tools, int slow_ms);
    // Presses `button`, choosing `package` when the inspection asks for a file.
    static void run_diagnostic(MainWindow& window, const QByteArray& button, const QString& package,
                               ModalAnswerer& answerer);
};

void TestDiagnosticsDuringBuild::run_diagnostic(MainWindow& window, const QByteArray& button, const QString& package,
                                                ModalAnswerer& answerer)
{
    if (button == "inspect_btn")
        answerer.choose_file(package);
    press_button(window, button.constData());
}

void TestDiagnosticsDuringBuild::add_diagnostic_tools(FakeTools& tools, int slow_ms)
{
    const FakeTools::Response slow = {0, "slow output\n", "", slow_ms};
    tools.add(QStringLiteral("pkgutil"), {QStringLiteral("--payload-files")}, slow);
    tools.add(QStringLiteral("pkgutil"), {QStringLiteral("--pkg-info")}, slow);
    tools.add(QStringLiteral("pkgutil"), {1, "", "no\n"});
    tools.add(QStringLiteral("lsbom"), {1, "", ""});
    tools.add(QStringLiteral("ls"), {0, "Tallowmere.app\n", ""});
    tools.add(QStringLiteral("tail"), slow);
}

void TestDiagnosticsDuringBuild::build_entries_follow_the_diagnostic_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::newRow("inspect package") << QByteArray("inspect_btn");
    QTest::newRow("check installed packages") << QByteArray("check_btn");
    QTest::newRow("view installation log") << QByteArray("log_btn");
}

void TestDiagnosticsDuringBuild::build_entries_follow_the_diagnostic()
{
    QFETCH(QByteArray, button);
    QTemporaryDir scratch;
    const QString package = scratch.filePath(QStringLiteral("Probe.pkg"));
    QFile package_file(package);
    QVERIFY(package_file.open(QIODevice::WriteOnly));
    package_file.close();
    QVERIFY(QDir(scratch.path()).mkpath(QStringLiteral("Probe.app/Contents")));

    MainWindow window;
    ModalAnswerer answerer;
    QStringList alone;
    {
        FakeTools tools;
        add_diagnostic_tools(tools, 0);
        run_diagnostic(window, button, package, answerer);
        alone = log_entries_of(window);
    }
    QVERIFY(alone.size() > 1);

    // pkgbuild ends while the diagnostic's slow commands run (its file dialog, if any, is
    // answered well before); it writes no package, so the build ends with an error box.
    FakeTools tools;
    add_diagnostic_tools(tools, 700);
    tools.add(QStringLiteral("ditto"), {});
    tools.add(QStringLiteral("pkgbuild"), {0, "", "", 300});
    widget_of<QLineEdit>(&window, "app_path_edit")->setText(scratch.filePath(QStringLiteral("Probe.app")));
    widget_of<QLineEdit>(&window, "output_path_edit")->setText(scratch.filePath(QStringLiteral("out.pkg")));
    press_button(window, "build_btn");
    QTRY_VERIFY(log_entries_of(window).join(QLatin1Char('|')).contains(QLatin1String("Running: pkgbuild")));

    run_diagnostic(window, button, package, answerer);
    answerer.press(QMessageBox::Ok); // the build's error box, which follows the diagnostic

    QTRY_COMPARE(answerer.seen().size(), button == "inspect_btn" ? 3 : 1);
    PackageBuilderThread* builder = MainWindowProbe::builder_thread(window);
    QVERIFY(builder != nullptr && builder->wait(10000));
    QCOMPARE(answerer.unexpected(), 0);
    const QStringList build_end = {QStringLiteral("Package built successfully!"), QStringLiteral("stdout: "),
                                   QStringLiteral("Package file was not created")};
    QCOMPARE(log_entries_of(window), alone + build_end);
}

QTEST_MAIN(TestDiagnosticsDuringBuild)
#include "tst_diagnostics_during_build.moc"
