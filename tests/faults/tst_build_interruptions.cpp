// Builds that meet something other than a faulty tool: the window closed while the build runs,
// and two builds started in the same second.

#include "fake_tools.h"
#include "fault_fixture.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTime>

#include <memory>

Q_DECLARE_METATYPE(FakeTools::Response)

using namespace fault_fixture;

namespace {

// The paths that the real pkgutil lists in a package's payload.
QStringList payload_of(const QString& package)
{
    QProcess pkgutil;
    pkgutil.start(test_requirements::stand_in_dir() + QStringLiteral("/pkgutil"),
                  {QStringLiteral("--payload-files"), package});
    if (!pkgutil.waitForFinished(60000) || pkgutil.exitCode() != 0)
        return {QStringLiteral("<pkgutil failed: ") + QString::fromUtf8(pkgutil.readAllStandardError())
                + QLatin1Char('>')};
    return QString::fromUtf8(pkgutil.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TestBuildInterruptions : public QObject {
    Q_OBJECT

private slots:
    void closing_the_window_lets_the_build_end_unseen_data();
    void closing_the_window_lets_the_build_end_unseen();
    void two_builds_started_in_the_same_second();
};

void TestBuildInterruptions::closing_the_window_lets_the_build_end_unseen_data()
{
    QTest::addColumn<QString>("slow_tool");
    QTest::addColumn<FakeTools::Response>("slow_response");
    QTest::addColumn<QStringList>("tools_run"); // by the time the window is gone

    const FakeTools::Response slow_success{0, {}, {}, 800, 0};
    QTest::newRow("closed while the copy runs")
        << DITTO << slow_success << QStringList{DITTO, PKGBUILD, PKGUTIL, PKGUTIL};
    QTest::newRow("closed while a failing copy runs: its report finds no window")
        << DITTO << FakeTools::Response{1, {}, "ditto: no space\n", 800, 0} << QStringList{DITTO};
    QTest::newRow("closed while the payload is listed")
        << PKGUTIL << slow_success << QStringList{DITTO, PKGBUILD, PKGUTIL, PKGUTIL};
}

void TestBuildInterruptions::closing_the_window_lets_the_build_end_unseen()
{
    QFETCH(QString, slow_tool);
    QFETCH(FakeTools::Response, slow_response);
    QFETCH(QStringList, tools_run);

    QTemporaryDir scratch;
    const QString output = scratch.filePath(QStringLiteral("Out.pkg"));
    write_file(output, QByteArray(2048, 'p')); // what the fake pkgbuild "wrote"
    FakeTools tools(FakeTools::Path::Only);
    for (const QString& tool : {DITTO, PKGBUILD, PKGUTIL})
        tools.add(tool, tool == slow_tool ? slow_response : FakeTools::Response{});
    ModalAnswerer answerer;
    auto window = std::make_unique<MainWindow>();
    window->show();
    fill_form(*window, QStringLiteral("/src/Hello.app"), scratch.filePath(QStringLiteral("Apps")), output);
    press_build(*window);

    QTRY_VERIFY_WITH_TIMEOUT(!tools.calls(slow_tool).isEmpty(), 20000); // the slow tool has started
    QTRY_VERIFY(!staging_directory_of(log_entries_of(*window)).isEmpty());
    const QString staging_dir = staging_directory_of(log_entries_of(*window));
    QVERIFY(window->close()); // the window has no close handling of its own: the close is accepted
    QVERIFY(window->isHidden());
    window.reset(); // as at the end of the program: waits for the build to end
    QCoreApplication::processEvents(); // the worker's queued reports, whose receiver is gone

    QVERIFY(answerer.seen().isEmpty());
    QStringList run;
    for (const QStringList& call : tools.calls())
        run.append(call.value(0));
    QCOMPARE(run, tools_run);
    QVERIFY2(!QFileInfo::exists(staging_dir), qPrintable(staging_dir));
}

// Each build gets a staging directory of its own, although both names carry the same time
// stamp: neither copies into the other's tree nor removes it. The copies are slowed down so that
// the two builds overlap.
void TestBuildInterruptions::two_builds_started_in_the_same_second()
{
    REQUIRE_STAND_INS({DITTO, PKGBUILD, PKGUTIL});
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString slow_bin = scratch.filePath(QStringLiteral("slow-bin"));
    QVERIFY(QDir().mkpath(slow_bin));
    write_file(slow_bin + QStringLiteral("/ditto"),
               QStringLiteral("#!/bin/sh\nsleep 0.5\nexec '%1/ditto' \"$@\"\n")
                   .arg(test_requirements::stand_in_dir())
                   .toUtf8(),
               QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ScopedEnvironment environment;
    environment.prepend_to_path(test_requirements::stand_in_dir());
    environment.prepend_to_path(slow_bin);

    const QString location = scratch.filePath(QStringLiteral("Apps"));
    const QStringList names = {QStringLiteral("One.app"), QStringLiteral("Two.app")};
    std::unique_ptr<MainWindow> windows[2];
    QString outputs[2];
    for (int i = 0; i < 2; ++i) {
        windows[i] = std::make_unique<MainWindow>();
        windows[i]->show();
        outputs[i] = scratch.filePath(QStringLiteral("Out%1.pkg").arg(i + 1));
        fill_form(*windows[i], make_bundle(scratch.filePath(QStringLiteral("src/") + names.at(i))), location,
                  outputs[i]);
    }
    ModalAnswerer answerer;
    answerer.press(QMessageBox::Ok);
    answerer.press(QMessageBox::Ok);
    // Early in a second, so that both launches fall into it.
    QTRY_VERIFY_WITH_TIMEOUT(QTime::currentTime().msec() < 200, 5000);
    press_build(*windows[0]);
    press_build(*windows[1]);

    QTRY_COMPARE_WITH_TIMEOUT(answerer.seen().size(), 2, 120000);
    QString staging[2];
    for (int i = 0; i < 2; ++i) {
        QTRY_VERIFY(widget_of<QPushButton>(windows[i].get(), "build_btn")->isEnabled());
        QVERIFY(MainWindowProbe::builder_thread(*windows[i])->wait(60000));
        QCOMPARE(answerer.seen().at(i).title, QStringLiteral("Success")); // in either order
        staging[i] = staging_directory_of(log_entries_of(*windows[i]));
        QVERIFY2(!QFileInfo::exists(staging[i]), qPrintable(staging[i]));
    }
    static const QRegularExpression stamp(QStringLiteral("/pkg_build_(\\d{8}_\\d{6})_"));
    QCOMPARE(stamp.match(staging[0]).captured(1), stamp.match(staging[1]).captured(1));
    QVERIFY(!stamp.match(staging[0]).captured(1).isEmpty());
    QVERIFY(staging[0] != staging[1]);

    // Each package holds its own bundle and not the other's.
    for (int i = 0; i < 2; ++i) {
        const QStringList payload = payload_of(outputs[i]);
        const QString own = QLatin1Char('.') + location + QLatin1Char('/') + names.at(i);
        const QString other = QLatin1Char('.') + location + QLatin1Char('/') + names.at(1 - i);
        QVERIFY2(payload.contains(own + QStringLiteral("/Contents/MacOS/Hello")),
                 qPrintable(payload.join(QLatin1Char('\n'))));
        QVERIFY2(payload.filter(other).isEmpty(), qPrintable(payload.join(QLatin1Char('\n'))));
    }
}

QTEST_MAIN(TestBuildInterruptions)
#include "tst_build_interruptions.moc"
