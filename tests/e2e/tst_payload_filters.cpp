// Nothing of the app is left out of its package: a bundle holding a folder "legit", a file
// "digits.csv.gz" and a real ".git" folder, built through the window with the stand-ins, gives a
// package whose payload holds the first two and not the third. The row without --filter is the
// argument vector the window used to run: pkgbuild's unanchored defaults drop all three.

#include "main_window.h"
#include "modal_answerer.h"
#include "scoped_environment.h"
#include "test_files.h"
#include "test_requirements.h"
#include "window_probe.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString RESOURCES = QStringLiteral("./Applications/Foo.app/Contents/Resources");

void make_app(const QString& bundle)
{
    make_bundle(bundle);
    const QString resources = bundle + QStringLiteral("/Contents/Resources");
    make_directory(resources + QStringLiteral("/legit"));
    make_directory(resources + QStringLiteral("/.git"));
    write_file(resources + QStringLiteral("/legit/a.txt"), "a\n", PLAIN_FILE_MODE);
    write_file(resources + QStringLiteral("/digits.csv.gz"), "1,2\n", PLAIN_FILE_MODE);
    write_file(resources + QStringLiteral("/keep.txt"), "kept\n", PLAIN_FILE_MODE);
    write_file(resources + QStringLiteral("/.git/HEAD"), "ref: refs/heads/main\n", PLAIN_FILE_MODE);
    write_file(resources + QStringLiteral("/.git/config"), "[core]\n", PLAIN_FILE_MODE);
}

QStringList run_tool(const QStringList& command)
{
    QProcess process;
    process.start(command.first(), command.mid(1));
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error(command.join(QLatin1Char(' ')).toStdString()
                                 + " failed: " + process.readAllStandardError().toStdString());
    return QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TestPayloadFilters : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void only_version_control_data_is_left_out_data();
    void only_version_control_data_is_left_out();
};

void TestPayloadFilters::initTestCase()
{
    REQUIRE_STAND_INS({QStringLiteral("ditto"), QStringLiteral("pkgbuild"), QStringLiteral("pkgutil")});
}

void TestPayloadFilters::only_version_control_data_is_left_out_data()
{
    QTest::addColumn<bool>("through_window");
    QTest::addColumn<bool>("kept");
    QTest::newRow("the window's build") << true << true;
    QTest::newRow("pkgbuild without --filter (the old vector)") << false << false;
}

void TestPayloadFilters::only_version_control_data_is_left_out()
{
    QFETCH(bool, through_window);
    QFETCH(bool, kept);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString package = scratch.filePath(QStringLiteral("Foo.pkg"));
    ScopedEnvironment environment;
    environment.prepend_to_path(test_requirements::stand_in_dir());

    if (through_window) {
        make_app(scratch.filePath(QStringLiteral("src/Foo.app")));
        MainWindow window;
        widget_of<QLineEdit>(&window, "app_path_edit")->setText(scratch.filePath(QStringLiteral("src/Foo.app")));
        widget_of<QLineEdit>(&window, "output_path_edit")->setText(package);
        ModalAnswerer answerer;
        answerer.press(QMessageBox::Ok);
        build_through_window(window, answerer);
        if (QTest::currentTestFailed())
            return;
        const QStringList log = log_entries_of(window);
        QVERIFY2(answerer.seen().at(0).title == QStringLiteral("Success"), qPrintable(log.join(QLatin1Char('\n'))));
        QVERIFY2(!answerer.seen().at(0).text.contains(QLatin1String("WARNING")),
                 qPrintable(answerer.seen().at(0).text));
        // Root, Applications, the bundle's 10 entries and the 3 of .git.
        QVERIFY2(log.contains(QStringLiteral("Payload check: the package holds all 15 entries staged but the 3 left "
                                             "out on purpose (version-control folders, .DS_Store)")),
                 qPrintable(log.join(QLatin1Char('\n'))));
    } else {
        make_app(scratch.filePath(QStringLiteral("root/Applications/Foo.app")));
        run_tool({QStringLiteral("pkgbuild"), QStringLiteral("--root"), scratch.filePath(QStringLiteral("root")),
                  QStringLiteral("--identifier"), QStringLiteral("com.example.foo"), QStringLiteral("--version"),
                  QStringLiteral("1.0"), QStringLiteral("--install-location"), QStringLiteral("/"), package});
    }

    const QStringList payload = run_tool({QStringLiteral("pkgutil"), QStringLiteral("--payload-files"), package});
    QVERIFY2(payload.contains(RESOURCES + QStringLiteral("/keep.txt")), qPrintable(payload.join(QLatin1Char('\n'))));
    QCOMPARE(payload.contains(RESOURCES + QStringLiteral("/legit")), kept);
    QCOMPARE(payload.contains(RESOURCES + QStringLiteral("/legit/a.txt")), kept);
    QCOMPARE(payload.contains(RESOURCES + QStringLiteral("/digits.csv.gz")), kept);
    for (const QString& path : payload)
        QVERIFY2(!path.contains(QLatin1String("/.git")), qPrintable(path));
}

QTEST_MAIN(TestPayloadFilters)
#include "tst_payload_filters.moc"
