/*
 * Checks what the log button writes to the window for each outcome of running tail. FakeTools
 * answers in place of the real tool and keeps a list of calls, so a test sets the response,
 * presses the button, then compares the log entries. Each test begins with an earlier entry or an
 * earlier press, whose text must be gone afterwards.
 */
#include "diagnostic_window.h"
#include "fake_tools.h"

#include <QTest>

// Lets a response be a column of a data table, whose values are stored by meta-type.
Q_DECLARE_METATYPE(FakeTools::Response)

namespace {

const QString TAIL = QStringLiteral("tail");
const QString HEADER = QStringLiteral("=== macOS Installation Log (last 100 lines) ===\n");

// The entries that follow the header when tail cannot be run or its output cannot be decoded. The
// leading line breaks are part of the entries.
QStringList advice_after(const QString& error)
{
    return {QStringLiteral("Error reading install log: ") + error,
            QStringLiteral("\nTo view the install log in Terminal, run:"),
            QStringLiteral("  tail -f /var/log/install.log"), QStringLiteral("\nOr to see recent installations:"),
            QStringLiteral("  grep -i 'install' /var/log/install.log | tail -50")};
}

} // namespace

class TestInstallLogViewer : public QObject {
    Q_OBJECT

private slots:
    void shows_the_tail_of_the_log_data();
    void shows_the_tail_of_the_log();
    void advises_when_tail_cannot_run_data();
    void advises_when_tail_cannot_run();
    void a_second_press_shows_a_fresh_tail();
};

void TestInstallLogViewer::shows_the_tail_of_the_log_data()
{
    QTest::addColumn<FakeTools::Response>("tail");
    QTest::addColumn<QStringList>("expected"); // the entries after the header

    QTest::newRow("one entry, untrimmed, ending in an empty line")
        << FakeTools::Response{0, "  Dec 15 installd[1]: first\nDec 15 installd[1]: last  \n", "ignored\n"}
        << QStringList{QStringLiteral("  Dec 15 installd[1]: first\nDec 15 installd[1]: last  \n")};
    QTest::newRow("empty output: an entry with only its time stamp")
        << FakeTools::Response{0, "", ""} << QStringList{QString()};
    QTest::newRow("failure: what tail wrote is dropped")
        << FakeTools::Response{1, "Dec 15 secret line\n", "tail: /var/log/install.log: Permission denied\n"}
        << QStringList{QStringLiteral("Could not read /var/log/install.log"),
                       QStringLiteral("You may need to run: sudo tail -f /var/log/install.log")};
}

void TestInstallLogViewer::shows_the_tail_of_the_log()
{
    QFETCH(FakeTools::Response, tail);
    QFETCH(QStringList, expected);
    FakeTools tools;
    tools.add(TAIL, tail);
    MainWindow window;
    window.log(QStringLiteral("an earlier entry"));

    press_button(window, "log_btn");

    // The earlier entry is not expected, so the press has to clear the log first.
    QCOMPARE(log_entries_of(window), QStringList{HEADER} + expected);
    QCOMPARE(tools.calls(),
             (QList<QStringList>{{TAIL, QStringLiteral("-100"), QStringLiteral("/var/log/install.log")}}));
}

void TestInstallLogViewer::advises_when_tail_cannot_run_data()
{
    QTest::addColumn<bool>("missing");
    QTest::newRow("tail missing from PATH") << true;
    QTest::newRow("output is not UTF-8") << false;
}

void TestInstallLogViewer::advises_when_tail_cannot_run()
{
    QFETCH(bool, missing);
    // Only the added tools can be found on this PATH, so leaving tail out makes it missing.
    FakeTools tools(FakeTools::Path::Only);
    // In UTF-8 the byte e9 opens a three-byte sequence, which a line feed cannot continue, so
    // decoding fails.
    if (!missing)
        tools.add(TAIL, {0, "Dec 15 caf\xe9\n", ""});
    // Has to run under the same tools as the press, so that both meet the same error.
    const QString error = run_failure_of({TAIL});
    MainWindow window;
    window.log(QStringLiteral("an earlier entry"));

    press_button(window, "log_btn");

    QCOMPARE(log_entries_of(window), QStringList{HEADER} + advice_after(error));
    QCOMPARE(tools.calls().size(), missing ? 0 : 2); // our own probe, then the viewer
}

void TestInstallLogViewer::a_second_press_shows_a_fresh_tail()
{
    MainWindow window;
    {
        // These tools are gone before the next set is made, so the second press can only get the
        // new response.
        FakeTools tools;
        tools.add(TAIL, {0, "first run\n", ""});
        press_button(window, "log_btn");
    }
    FakeTools tools;
    tools.add(TAIL, {0, "second run\n", ""});
    press_button(window, "log_btn");
    QCOMPARE(log_entries_of(window), (QStringList{HEADER, QStringLiteral("second run\n")}));
}

QTEST_MAIN(TestInstallLogViewer)
#include "tst_install_log_viewer.moc"
