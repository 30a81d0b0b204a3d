#include "applescript_statement.h"
#include "shell_script_runner.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace mactools::osascript;

namespace {

std::string utf8(const QString& text)
{
    return text.toStdString();
}

PrivilegeSetting as_root()
{
    return {true, std::string()};
}

// Writes an executable shell script `name` into `dir`.
void write_script(const QString& dir, const QString& name, const QByteArray& body)
{
    QFile file(dir + QLatin1Char('/') + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + body + "\n");
    file.close();
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                | QFileDevice::ExeOther));
}

} // namespace

class TestOsascript : public QObject {
    Q_OBJECT

private slots:
    void reads_statements_data();
    void reads_statements();
    void refuses_other_statements_data();
    void refuses_other_statements();
    void reports_like_osascript_data();
    void reports_like_osascript();
    void a_syntax_error_runs_nothing();
    void asks_for_privileges_unless_root_data();
    void asks_for_privileges_unless_root();
    void command_line_data();
    void command_line();
};

void TestOsascript::reads_statements_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("administrator");

    QTest::newRow("plain literal") << QStringLiteral(R"(do shell script "ls -l /tmp")") << QStringLiteral("ls -l /tmp")
                                   << false;
    QTest::newRow("removal as the program sends it")
        << QStringLiteral(R"(do shell script "rm -rf " & quoted form of "/A B/it's" with administrator privileges)")
        << QStringLiteral(R"(rm -rf '/A B/it'\''s')") << true;
    QTest::newRow("every escape") << QStringLiteral(R"(do shell script "a\"b\\c\nd\re\tf")")
                                  << QStringLiteral("a\"b\\c\nd\re\tf") << false;
    QTest::newRow("escapes inside quoted form")
        << QStringLiteral(R"(do shell script quoted form of "\\\"$`; x")") << QStringLiteral(R"('\"$`; x')") << false;
    QTest::newRow("line break standing in a literal")
        << QStringLiteral("do shell script \"a\nb\"") << QStringLiteral("a\nb") << false;
    QTest::newRow("blanks, tabs, chained &")
        << QStringLiteral("  do  shell\tscript \"a\" &\"b\"&  quoted form of \"c\"  with administrator privileges  ")
        << QStringLiteral("ab'c'") << true;
    QTest::newRow("blank lines around") << QStringLiteral("\ndo shell script \"x\"\n\n") << QStringLiteral("x")
                                        << false;
    QTest::newRow("empty literals") << QStringLiteral(R"(do shell script "" & quoted form of "")")
                                    << QStringLiteral("''") << false;
    QTest::newRow("non-ASCII") << QStringLiteral(R"(do shell script "echo " & quoted form of "Ünï ✓")")
                               << QStringLiteral("echo 'Ünï ✓'") << false;
}

void TestOsascript::reads_statements()
{
    QFETCH(QString, source);
    QFETCH(QString, command);
    QFETCH(bool, administrator);
    const ShellScript script = parse_shell_script(utf8(source));
    QCOMPARE(QString::fromStdString(script.command), command);
    QCOMPARE(script.with_administrator_privileges, administrator);
}

void TestOsascript::refuses_other_statements_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("start"); // character offset of the offending token

    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("another command") << QStringLiteral(R"(display dialog "x")") << 0;
    QTest::newRow("words run together") << QStringLiteral(R"(doshell script "x")") << 0;
    QTest::newRow("missing word") << QStringLiteral(R"(do script "x")") << 3;
    QTest::newRow("no expression") << QStringLiteral("do shell script") << 15;
    QTest::newRow("bare word as operand") << QStringLiteral("do shell script rm") << 16;
    QTest::newRow("unterminated literal") << QStringLiteral(R"(do shell script "rm -rf)") << 16;
    QTest::newRow("backslash at the end") << QStringLiteral(R"(do shell script "x\)") << 16;
    QTest::newRow("unknown escape") << QStringLiteral(R"(do shell script "a\qb")") << 18;
    QTest::newRow("dangling &") << QStringLiteral(R"(do shell script "a" &)") << 21;
    QTest::newRow("quoted form of a quoted form")
        << QStringLiteral(R"(do shell script quoted form of quoted form of "x")") << 31;
    QTest::newRow("trailing words") << QStringLiteral(R"(do shell script "x" junk)") << 20;
    QTest::newRow("privileges cut short") << QStringLiteral(R"(do shell script "x" with administrator)") << 38;
    QTest::newRow("another clause") << QStringLiteral(R"(do shell script "x" with prompt "y")") << 25;
    QTest::newRow("two statements") << QStringLiteral("do shell script \"a\"\ndo shell script \"b\"") << 20;
    QTest::newRow("offset counts characters") << QStringLiteral(R"(do shell script "é" ✓)") << 20;
}

void TestOsascript::refuses_other_statements()
{
    QFETCH(QString, source);
    QFETCH(int, start);
    try {
        parse_shell_script(utf8(source));
        QFAIL("the statement was accepted");
    } catch (const ScriptSyntaxError& error) {
        QCOMPARE(static_cast<int>(error.start), start);
        QVERIFY(error.end >= error.start);
        QVERIFY(!std::string(error.what()).empty());
    }
}

void TestOsascript::reports_like_osascript_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("standard_output");
    QTest::addColumn<QString>("standard_error");

    QTest::newRow("result without its final line break")
        << QStringLiteral(R"(do shell script "printf 'a\\n\\n'")") << 0 << QStringLiteral("a\n\n") << QString();
    QTest::newRow("result with no line break")
        << QStringLiteral(R"(do shell script "printf a")") << 0 << QStringLiteral("a\n") << QString();
    QTest::newRow("empty result") << QStringLiteral(R"(do shell script "true")") << 0 << QStringLiteral("\n")
                                  << QString();
    QTest::newRow("fixed search path") << QStringLiteral(R"(do shell script "echo $PATH")") << 0
                                       << QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin\n") << QString();
    QTest::newRow("no standard input") << QStringLiteral(R"(do shell script "cat")") << 0 << QStringLiteral("\n")
                                       << QString();
    QTest::newRow("status with a message") << QStringLiteral(R"(do shell script "echo oops >&2; exit 3")") << 1
                                           << QString() << QStringLiteral("0:39: execution error: oops (3)\n");
    QTest::newRow("status without a message") << QStringLiteral(R"(do shell script "exit 11")") << 1 << QString()
                                              << QStringLiteral("0:25: execution error: The command exited with a "
                                                                "non-zero status. (11)\n");
    QTest::newRow("as root, privileges need no prompt")
        << QStringLiteral(R"(do shell script "echo é" with administrator privileges)") << 0 << QStringLiteral("é\n")
        << QString();
    QTest::newRow("syntax error") << QStringLiteral(R"(do shell script "x" junk)") << 1 << QString()
                                  << QStringLiteral("20:24: syntax error: Expected end of line but found identifier "
                                                    "\"junk\". (-2741)\n");
}

void TestOsascript::reports_like_osascript()
{
    QFETCH(QString, source);
    QFETCH(int, exit_code);
    QFETCH(QString, standard_output);
    QFETCH(QString, standard_error);
    const ScriptOutcome outcome = run_script(utf8(source), as_root());
    QCOMPARE(QString::fromStdString(outcome.standard_error), standard_error);
    QCOMPARE(QString::fromStdString(outcome.standard_output), standard_output);
    QCOMPARE(outcome.exit_code, exit_code);
}

void TestOsascript::a_syntax_error_runs_nothing()
{
    QTemporaryDir scratch;
    const QString marker = scratch.filePath(QStringLiteral("marker"));
    const QString source = QStringLiteral("do shell script \"touch ") + marker + QStringLiteral("\" & junk");
    const ScriptOutcome outcome = run_script(utf8(source), as_root());
    QCOMPARE(outcome.exit_code, 1);
    QVERIFY(QString::fromStdString(outcome.standard_error).contains(QStringLiteral("syntax error")));
    QVERIFY(!QFile::exists(marker));
}

void TestOsascript::asks_for_privileges_unless_root_data()
{
    QTest::addColumn<QByteArray>("pkexec"); // body of a pkexec on the search path; empty: none
    QTest::addColumn<QByteArray>("sudo"); // likewise for sudo
    QTest::addColumn<bool>("administrator"); // whether the statement asks for privileges
    QTest::addColumn<bool>("runs");
    QTest::addColumn<QString>("standard_error");

    const QString canceled = QStringLiteral("execution error: User canceled. (-128)\n");
    QTest::newRow("neither pkexec nor sudo") << QByteArray() << QByteArray() << true << false << canceled;
    QTest::newRow("pkexec prompt dismissed")
        << QByteArray("exit 126") << QByteArray("exec \"$@\"") << true << false << canceled;
    QTest::newRow("pkexec grants") << QByteArray("exec \"$@\"") << QByteArray("exit 1") << true << true << QString();
    QTest::newRow("sudo when no pkexec") << QByteArray() << QByteArray("[ \"$1\" = -- ] && shift && exec \"$@\"")
                                         << true << true << QString();
    QTest::newRow("sudo refuses") << QByteArray() << QByteArray("echo 'sudo: a password is required' >&2; exit 1")
                                  << true << false << QStringLiteral("sudo: a password is required (1)\n");
    QTest::newRow("no privileges asked") << QByteArray() << QByteArray() << false << true << QString();
}

void TestOsascript::asks_for_privileges_unless_root()
{
    QFETCH(QByteArray, pkexec);
    QFETCH(QByteArray, sudo);
    QFETCH(bool, administrator);
    QFETCH(bool, runs);
    QFETCH(QString, standard_error);

    QTemporaryDir scratch;
    const QString bin = scratch.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(bin));
    if (!pkexec.isEmpty())
        write_script(bin, QStringLiteral("pkexec"), pkexec);
    if (!sudo.isEmpty())
        write_script(bin, QStringLiteral("sudo"), sudo);
    const QString marker = scratch.filePath(QStringLiteral("marker"));
    const QString source = QStringLiteral("do shell script \"touch \" & quoted form of \"") + marker + QLatin1Char('"')
        + (administrator ? QStringLiteral(" with administrator privileges") : QString());

    const ScriptOutcome outcome = run_script(utf8(source), {false, utf8(bin)});
    QCOMPARE(QFile::exists(marker), runs);
    QCOMPARE(outcome.exit_code, runs ? 0 : 1);
    const QString error = QString::fromStdString(outcome.standard_error);
    if (standard_error.isEmpty())
        QCOMPARE(error, QString());
    else
        QVERIFY2(error.startsWith(QStringLiteral("0:%1: ").arg(source.size())) && error.endsWith(standard_error),
                 qPrintable(error));
}

void TestOsascript::command_line_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("standard_output");
    QTest::addColumn<QString>("standard_error"); // a regular expression

    QTest::newRow("one statement") << QStringList{QStringLiteral("-e"), QStringLiteral(R"(do shell script "echo hi")")}
                                   << 0 << QStringLiteral("hi\n") << QStringLiteral("^$");
    QTest::newRow("lines of -e make one script")
        << QStringList{QStringLiteral("-e"), QStringLiteral(R"(do shell script "echo a" &)"), QStringLiteral("-e"),
                       QStringLiteral(R"("b")")}
        << 1 << QString() << QStringLiteral("^\\d+:\\d+: syntax error: .* \\(-2741\\)\n$");
    QTest::newRow("failing command") << QStringList{QStringLiteral("-e"), QStringLiteral(R"(do shell script "exit 2")")}
                                     << 1 << QString()
                                     << QStringLiteral("^0:24: execution error: The command exited with a non-zero "
                                                       "status\\. \\(2\\)\n$");
    QTest::newRow("no arguments") << QStringList() << 1 << QString() << QStringLiteral("^usage: ");
    QTest::newRow("script file") << QStringList{QStringLiteral("script.scpt")} << 1 << QString()
                                 << QStringLiteral("usage: ");
    QTest::newRow("-e without statement")
        << QStringList{QStringLiteral("-e")} << 1 << QString() << QStringLiteral("usage: ");
}

void TestOsascript::command_line()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exit_code);
    QFETCH(QString, standard_output);
    QFETCH(QString, standard_error);

    QProcess process;
    process.start(QStringLiteral(OSASCRIPT_PATH), arguments);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    const QString error = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(QRegularExpression(standard_error).match(error).hasMatch(), qPrintable(error));
    QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()), standard_output);
    QCOMPARE(process.exitCode(), exit_code);
}

QTEST_GUILESS_MAIN(TestOsascript)
#include "tst_osascript.moc"
