/*
 * Runs run_command against fake programs that give prepared responses and record how they were
 * called. Each test registers a tool under a real tool's name, runs it through the search path,
 * and checks the arguments that arrived or the result that came back. A failing exit status is
 * returned as a result, whereas a missing program or output that is not UTF-8 is thrown as a
 * CommandError. The FakeTools object has to exist before the command runs.
 */
#include "command_error.h"
#include "fake_tools.h"
#include "run_command.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

class TestRunCommand : public QObject {
    Q_OBJECT

private slots:
    void passes_arguments_unchanged_without_a_shell();
    void returns_status_and_both_streams();
    void normalises_line_ends_data();
    void normalises_line_ends();
    void refuses_output_that_is_not_utf8_data();
    void refuses_output_that_is_not_utf8();
    void names_a_program_missing_from_path();
    void waits_for_a_slow_program();
    void reports_a_program_killed_by_a_signal_as_failure();
};

void TestRunCommand::passes_arguments_unchanged_without_a_shell()
{
    QTemporaryDir scratch;
    // Several arguments below would create this file if a shell ever interpreted them.
    const QString marker = scratch.filePath(QStringLiteral("marker"));
    FakeTools tools;
    tools.add(QStringLiteral("ditto"), {});
    // The empty string is there because joining and splitting a command line would lose it, just
    // as it would break up the names with blanks or a newline.
    const QStringList argv = {QStringLiteral("ditto"),
                              QStringLiteral("My App.app"),
                              QString(),
                              QStringLiteral("it's \"quoted\""),
                              QStringLiteral("$(touch %1)").arg(marker),
                              QStringLiteral("`touch %1`; touch %1").arg(marker),
                              QStringLiteral("back\\slash * ?"),
                              QStringLiteral("line\nbreak"),
                              QStringLiteral("Ünïcødé")};
    const CommandResult result = run_command(argv);
    QCOMPARE(result.exit_code, 0);
    // Expects exactly one call, with the program's name as its first element and every argument in
    // place.
    QCOMPARE(tools.calls(), QList<QStringList>{argv});
    QVERIFY(!QFile::exists(marker));
}

void TestRunCommand::returns_status_and_both_streams()
{
    FakeTools tools;
    // The response lists the exit status, standard output and standard error. A status of 3 shows
    // that the number itself is passed on, not just success or failure.
    tools.add(QStringLiteral("pkgutil"), {3, "out\nput\n", "err\n"});
    const CommandResult result = run_command({QStringLiteral("pkgutil"), QStringLiteral("--pkgs")});
    QCOMPARE(result.exit_code, 3);
    QCOMPARE(result.stdout, QStringLiteral("out\nput\n"));
    QCOMPARE(result.stderr, QStringLiteral("err\n"));
}

void TestRunCommand::normalises_line_ends_data()
{
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QString>("expected");
    QTest::newRow("crlf") << QByteArray("a\r\nb\r\n") << QStringLiteral("a\nb\n");
    QTest::newRow("lone cr") << QByteArray("a\rb\r") << QStringLiteral("a\nb\n");
    // The first CR stands alone and the second pairs with the LF, so three characters make two
    // line breaks.
    QTest::newRow("cr cr lf") << QByteArray("a\r\r\nb") << QStringLiteral("a\n\nb");
    QTest::newRow("lf kept") << QByteArray("a\n\nb") << QStringLiteral("a\n\nb");
    QTest::newRow("utf-8 kept") << QByteArray("caf\xc3\xa9 \xe2\x9c\x93") << QStringLiteral("café ✓");
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestRunCommand::normalises_line_ends()
{
    QFETCH(QByteArray, written);
    QFETCH(QString, expected);
    FakeTools tools;
    // The same bytes go to both streams, so each row covers both.
    tools.add(QStringLiteral("tail"), {0, written, written});
    const CommandResult result = run_command({QStringLiteral("tail")});
    QCOMPARE(result.stdout, expected);
    QCOMPARE(result.stderr, expected);
}

void TestRunCommand::refuses_output_that_is_not_utf8_data()
{
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<QString>("stream");
    // In UTF-8 the byte e9 opens a three-byte sequence, and here nothing follows it.
    QTest::newRow("stdout latin-1") << QByteArray("caf\xe9") << QByteArray() << QStringLiteral("standard output");
    // These are the first two of the three bytes of a check mark. Standard output is valid in this
    // row, so the error has to name the other stream.
    QTest::newRow("stderr truncated sequence")
        << QByteArray("ok") << QByteArray("\xe2\x9c") << QStringLiteral("standard error");
    // The bytes c0 af spell a slash in two bytes; UTF-8 allows only the shortest form, so a
    // decoder must refuse them.
    QTest::newRow("overlong encoding") << QByteArray("\xc0\xaf") << QByteArray() << QStringLiteral("standard output");
}

void TestRunCommand::refuses_output_that_is_not_utf8()
{
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(QString, stream);
    FakeTools tools;
    tools.add(QStringLiteral("lsbom"), {0, out, err});
    try {
        run_command({QStringLiteral("lsbom"), QStringLiteral("x")});
        // Reached only when nothing was thrown; without this line, silent acceptance would pass
        // the test.
        QFAIL("output that is not UTF-8 was accepted");
    } catch (const CommandError& error) {
        QVERIFY2(error.description().contains(QStringLiteral("'lsbom'")), qPrintable(error.description()));
        QVERIFY2(error.description().contains(stream), qPrintable(error.description()));
    }
}

void TestRunCommand::names_a_program_missing_from_path()
{
    // No tool is added, and the search path is limited so that a real program of that name on the
    // machine is not found.
    FakeTools tools(FakeTools::Path::Only);
    try {
        run_command({QStringLiteral("security"), QStringLiteral("find-identity")});
        QFAIL("a missing program was run");
    } catch (const CommandError& error) {
        QCOMPARE(error.description(), QStringLiteral("'security' was not found on the search path (PATH)"));
    }
    // The failure must come from the lookup, with no program started in its place.
    QVERIFY(tools.calls().isEmpty());
}

void TestRunCommand::waits_for_a_slow_program()
{
    FakeTools tools;
    FakeTools::Response slow{0, "late\n", {}, 1200, 0};
    tools.add(QStringLiteral("pkgbuild"), slow);
    // The text only arrives if the call waits for the program to end, so an early return would
    // fail the checks below.
    const CommandResult result = run_command({QStringLiteral("pkgbuild")});
    QCOMPARE(result.exit_code, 0);
    QCOMPARE(result.stdout, QStringLiteral("late\n"));
}

void TestRunCommand::reports_a_program_killed_by_a_signal_as_failure()
{
    FakeTools tools;
    // SIGKILL cannot be caught, so the program never gets to return the 0 given here. A killed
    // process has no exit code of its own, which is why the test asks only for a value other than
    // 0. What it wrote before it died must still be returned.
    FakeTools::Response killed{0, "partial", "dying\n", 0, SIGKILL};
    tools.add(QStringLiteral("ditto"), killed);
    const CommandResult result = run_command({QStringLiteral("ditto")});
    QVERIFY(result.exit_code != 0);
    QCOMPARE(result.stdout, QStringLiteral("partial"));
    QCOMPARE(result.stderr, QStringLiteral("dying\n"));
}

QTEST_GUILESS_MAIN(TestRunCommand)
#include "tst_run_command.moc"
