// Builds through the window while one of the tools misbehaves: missing from PATH, killed by a
// signal, writing bytes that are not UTF-8, or printing 50 MB. The build must end with its one
// box, the window must stay usable, and the staging directory must be gone unless the build's
// catch-all ("Error: ...") kept it.

#include "fake_tools.h"
#include "fault_fixture.h"
#include "long_text.h"

#include <QTemporaryDir>

#include <csignal>
#include <memory>

// Each test scripts the external tools through FakeTools, shows a MainWindow, sets off an action
// and then compares the box, the log, the recorded calls or the disk with what the fault should
// lead to. The build tests go through build_and_answer(), which leaves its findings in the members
// box and staging_dir. init() renews the scratch folder and the existing package before each test
// or data row, and cleanup() deletes a staging directory that is still there. Declaring the
// metatype lets a scripted response be a column of the data tables.
Q_DECLARE_METATYPE(FakeTools::Response)

using namespace fault_fixture;

namespace {

// 50 MB of output: lines of 100 bytes, or one line without a break.
QByteArray fifty_megabytes(bool lines)
{
    // Both pieces are 100 bytes long, so 52,428,800 / 100 gives exactly 524,288 repeats and the
    // two forms have the same size.
    const QByteArray piece = lines ? QByteArray(99, 'x') + '\n' : QByteArray(100, 'y');
    return piece.repeated(50 * 1024 * 1024 / piece.size());
}

// Whether a text holds half of a surrogate pair, as a cut between the halves would leave.
bool has_lone_surrogate(const QString& text)
{
    // A high half followed by a low half is a whole character, and the extra step of i skips its
    // second half. Without that step the low half would be looked at alone and reported. A high
    // half at the very end has no partner and counts as lone.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (text.at(i).isSurrogate())
            return true;
    }
    return false;
}

QStringList names_of(const QList<QStringList>& calls)
{
    // value(0) gives an empty name for a call without elements, where first() would assert.
    QStringList names;
    for (const QStringList& call : calls)
        names.append(call.value(0));
    return names;
}

} // namespace

class TestToolFaults : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void build_ends_in_its_box_whatever_a_tool_does_data();
    void build_ends_in_its_box_whatever_a_tool_does();
    void fifty_megabytes_of_output_are_shown_shortened_data();
    void fifty_megabytes_of_output_are_shown_shortened();
    void a_diagnostic_that_prints_fifty_megabytes_logs_them_shortened();
    void a_removal_that_prints_fifty_megabytes_is_shown_shortened();

private:
    // Runs a build with the scripted tools; its one box goes to `box` and the staging directory
    // it announced to `staging_dir`.
    void build_and_answer(MainWindow& window);

    // Held by pointer so that init() can replace it: assigning the new folder deletes the one of
    // the previous test.
    std::unique_ptr<QTemporaryDir> scratch;
    QString output_path;
    QString staging_dir;
    // A copy, because the answerer that saw the box is gone when build_and_answer() returns.
    ModalAnswerer::Seen box;
};

// Qt Test calls this before each test function and again before each data row, so no row sees
// files that another one left.
void TestToolFaults::init()
{
    scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(scratch->isValid());
    // The fake pkgbuild writes nothing: the package it "built" is already there.
    output_path = scratch->filePath(QStringLiteral("Out.pkg"));
    write_file(output_path, QByteArray(2048, 'p'));
    // A test that never calls build_and_answer() must not hand the previous test's path to
    // cleanup().
    staging_dir.clear();
}

// The check for an empty path matters: QDir takes an empty path as the current directory, which
// removeRecursively() would then delete. For a directory that is already gone the call does
// nothing.
void TestToolFaults::cleanup()
{
    // A staging directory that the catch-all kept by design is checked by the test; tidy it here.
    if (!staging_dir.isEmpty())
        QDir(staging_dir).removeRecursively();
}

// A failed check in here returns from this helper and not from the test that called it. Callers
// therefore have to ask QTest::currentTestFailed() before they use box or staging_dir.
void TestToolFaults::build_and_answer(MainWindow& window)
{
    fill_form(window, QStringLiteral("/src/Hello.app"), scratch->filePath(QStringLiteral("Apps")), output_path);
    // The answerer and its answer have to be ready before the build starts, since it works from a
    // timer while the box is open.
    ModalAnswerer answerer;
    answerer.press(QMessageBox::Ok);
    press_build(window);
    FAULT_AWAIT_END_BOX(window, answerer);
    // Read before the comparison below, so that cleanup() knows the directory even when that
    // comparison fails.
    staging_dir = staging_directory_of(log_entries_of(window));
    QCOMPARE(answerer.unexpected(), 0);
    box = answerer.seen().first();
}

// The rows follow one rule: staging_kept is true exactly where the message starts with "Error: ",
// the mark of the catch-all. Failures that the build reports in its own words, and successes,
// remove the directory.
void TestToolFaults::build_ends_in_its_box_whatever_a_tool_does_data()
{
    QTest::addColumn<QString>("faulty_tool");
    QTest::addColumn<bool>("missing");
    QTest::addColumn<FakeTools::Response>("response");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message"); // the whole message of an error; the start of a success report
    QTest::addColumn<bool>("staging_kept");
    QTest::addColumn<QStringList>("tools_run");

    const QStringList up_to_pkgbuild = {DITTO, PKGBUILD};
    // A complete build calls pkgutil twice, so a row that ends at the first pkgutil call lists it
    // once.
    const QStringList all = {DITTO, PKGBUILD, PKGUTIL, PKGUTIL};
    const QString success = QStringLiteral("Package created successfully!\n");

    QTest::newRow("ditto missing from PATH")
        << DITTO << true << FakeTools::Response{} << "Error"
        << "Error: 'ditto' was not found on the search path (PATH)" << true << QStringList{};
    QTest::newRow("pkgbuild missing from PATH")
        << PKGBUILD << true << FakeTools::Response{} << "Error"
        << "Error: 'pkgbuild' was not found on the search path (PATH)" << true << QStringList{DITTO};
    // The fakes write the call record themselves, so a tool that is missing leaves no entry and
    // the list ends with the tool before it.
    QTest::newRow("pkgutil missing from PATH")
        << PKGUTIL << true << FakeTools::Response{} << "Error"
        << "Error: 'pkgutil' was not found on the search path (PATH)" << true << up_to_pkgbuild;

    // The exit code is left at 0, so the signal alone marks the failure. The fake writes its
    // output before it raises the signal, which is why the message can quote it.
    QTest::newRow("ditto killed by SIGKILL")
        << DITTO << false << FakeTools::Response{0, {}, "ditto: copying Hello.app\n", 0, SIGKILL} << "Error"
        << "Failed to copy app: ditto: copying Hello.app\n"
        << false << QStringList{DITTO};
    // The message is standard error, a line break, then standard output. Standard error is empty
    // here, so the break follows the colon directly.
    QTest::newRow("pkgbuild killed by SIGSEGV")
        << PKGBUILD << false << FakeTools::Response{0, "pkgbuild: Inferring bundle components\n", {}, 0, SIGSEGV}
        << "Error"
        << "pkgbuild failed: \npkgbuild: Inferring bundle components\n"
        << false << up_to_pkgbuild;
    // A failing pkgutil does not fail the build: the report is still a success and both calls are
    // made.
    QTest::newRow("pkgutil killed by SIGTERM: the listing is left out")
        << PKGUTIL << false << FakeTools::Response{0, "./Hello.app\n", {}, 0, SIGTERM} << "Success" << success << false
        << all;

    // The byte E9 opens a three-byte sequence in UTF-8, and the full stop after it cannot continue
    // one. The decoding error wins over exit status 1, so the message is not "Failed to copy app".
    QTest::newRow("ditto fails with Latin-1 on standard error")
        << DITTO << false << FakeTools::Response{1, {}, "ditto: caf\xe9.txt: Permission denied\n"} << "Error"
        << "Error: 'ditto' wrote standard error that is not valid UTF-8 text" << true << QStringList{DITTO};
    // E2 82 are the first two bytes of a three-byte sequence whose last byte never comes. Exit
    // status 0 does not save the build.
    QTest::newRow("pkgbuild succeeds with a cut-off UTF-8 sequence on standard output")
        << PKGBUILD << false << FakeTools::Response{0, "pkgbuild: Wrote package \xe2\x82", {}} << "Error"
        << "Error: 'pkgbuild' wrote standard output that is not valid UTF-8 text" << true << up_to_pkgbuild;
    // Unlike a killed pkgutil, undecodable output ends the build, and it does so at the first of
    // the two calls.
    QTest::newRow("pkgutil lists a name that is not UTF-8")
        << PKGUTIL << false << FakeTools::Response{0, "./Hello.app/caf\xe9\n", {}} << "Error"
        << "Error: 'pkgutil' wrote standard output that is not valid UTF-8 text" << true
        << QStringList{DITTO, PKGBUILD, PKGUTIL};
}

void TestToolFaults::build_ends_in_its_box_whatever_a_tool_does()
{
    QFETCH(QString, faulty_tool);
    QFETCH(bool, missing);
    QFETCH(FakeTools::Response, response);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(bool, staging_kept);
    QFETCH(QStringList, tools_run);

    // With the fakes alone on PATH, a tool left out below cannot be found as the system's real
    // one.
    FakeTools tools(FakeTools::Path::Only);
    // The healthy tools get a default response: exit status 0 and no output. A missing tool is
    // never added, so no link to it exists.
    for (const QString& tool : {DITTO, PKGBUILD, PKGUTIL}) {
        if (tool != faulty_tool)
            tools.add(tool, {});
        else if (!missing)
            tools.add(tool, response);
    }
    MainWindow window;
    window.show();
    build_and_answer(window);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(box.title, title);
    QCOMPARE(box.icon, title == QLatin1String("Success") ? QMessageBox::Information : QMessageBox::Critical);
    if (title == QLatin1String("Success"))
        QVERIFY2(box.text.startsWith(message), qPrintable(box.text));
    else
        QCOMPARE(box.text, message);
    const QStringList entries = log_entries_of(window);
    // The log closes with the same text as the box. log_entries_of() has to give a message of
    // several lines back as one entry for this to hold.
    QCOMPARE(entries.last(), box.text);
    QVERIFY(!entries.contains(QStringLiteral("Package contents:"))); // no listing from a faulty pkgutil either
    QCOMPARE(names_of(tools.calls()), tools_run);

    // Needed before the next check: an empty path does not exist either, and would pass for a
    // removed directory where staging_kept is false.
    QVERIFY2(!staging_dir.isEmpty(), "the build announced no staging directory");
    QCOMPARE(QFileInfo::exists(staging_dir), staging_kept);
    QVERIFY(QFileInfo::exists(output_path)); // the build never removes an existing package
}

// last_words is empty for pkgutil because its listing is cut to its first lines, so the end of
// that output is not expected in the log.
void TestToolFaults::fifty_megabytes_of_output_are_shown_shortened_data()
{
    QTest::addColumn<QString>("faulty_tool");
    QTest::addColumn<FakeTools::Response>("response");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message_start");
    QTest::addColumn<QString>("last_words"); // the end of the output, which must stay visible

    const QByteArray lines = fifty_megabytes(true);
    const QByteArray one_line = fifty_megabytes(false);
    QTest::newRow("pkgbuild succeeds, 50 MB of lines on standard output")
        << PKGBUILD << FakeTools::Response{0, lines + "pkgbuild: Wrote package\n", {}} << "Success"
        << "Package created successfully!\n"
        << "pkgbuild: Wrote package\n";
    // As standard error comes first and standard output after a line break, the last words span
    // both: "out of space\n", the break, then the partial output.
    QTest::newRow("pkgbuild fails, 50 MB in one line of standard error")
        << PKGBUILD
        << FakeTools::Response{1, "pkgbuild: partial output\n", one_line + "\npkgbuild: error: out of space\n"}
        << "Error"
        << "pkgbuild failed: yyyy"
        << "pkgbuild: error: out of space\n\npkgbuild: partial output\n";
    // The character takes 4 bytes in UTF-8, so 13 * 1024 * 1024 repeats make 54,525,952 bytes. In
    // a QString each one is a surrogate pair, so a cut at an odd place would split one;
    // has_lone_surrogate() looks for that.
    QTest::newRow("pkgbuild fails, 50 MB of characters outside the BMP on standard error")
        << PKGBUILD
        << FakeTools::Response{1, {}, QByteArray("\xf0\x9f\x98\x80").repeated(13 * 1024 * 1024) + "\nthe end\n"}
        << "Error" << QStringLiteral("pkgbuild failed: \U0001F600") << "the end\n\n";
    QTest::newRow("ditto fails, 50 MB of lines on standard error")
        << DITTO << FakeTools::Response{1, {}, lines + "ditto: giving up\n"} << "Error"
        << "Failed to copy app: xxxx"
        << "ditto: giving up\n";
    QTest::newRow("pkgutil lists 50 MB of payload") << PKGUTIL << FakeTools::Response{0, lines, {}} << "Success"
                                                    << "Package created successfully!\n"
                                                    << QString();
}

void TestToolFaults::fifty_megabytes_of_output_are_shown_shortened()
{
    QFETCH(QString, faulty_tool);
    QFETCH(FakeTools::Response, response);
    QFETCH(QString, title);
    QFETCH(QString, message_start);
    QFETCH(QString, last_words);

    FakeTools tools(FakeTools::Path::Only);
    for (const QString& tool : {DITTO, PKGBUILD, PKGUTIL})
        tools.add(tool, tool == faulty_tool ? response : FakeTools::Response{});
    MainWindow window;
    window.show();
    build_and_answer(window);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(box.title, title);
    QVERIFY2(box.text.startsWith(message_start), qPrintable(box.text.left(200)));
    // The allowance of 64 characters above the limit leaves room for the notice that replaces the
    // cut text.
    QVERIFY2(box.text.size() <= BOX_TEXT_LIMIT + 64, qPrintable(QString::number(box.text.size())));
    QVERIFY(!has_lone_surrogate(box.text));
    // A success report does not quote tool output, so the notice and the last words are looked for
    // in error boxes alone.
    if (title == QLatin1String("Error")) {
        QVERIFY(box.text.contains(QStringLiteral(" characters left out ...]\n")));
        QVERIFY2(box.text.endsWith(last_words), qPrintable(box.text.right(200)));
    }

    // Every entry of the log is shortened the same way; the end of the output stays in view.
    const QStringList entries = log_entries_of(window);
    for (const QString& entry : entries) {
        QVERIFY2(entry.size() <= LOG_ENTRY_LIMIT + 64, qPrintable(entry.left(100)));
        QVERIFY(!has_lone_surrogate(entry));
    }
    if (!last_words.isEmpty()) {
        // After a success the output stands in the entry with "stdout: "; after an error it is in
        // the last entry, which repeats the box. If no entry matches, value(0) is empty and the
        // check below fails without a crash.
        const QString quoting
            = title == QLatin1String("Success") ? entries.filter(QStringLiteral("stdout: ")).value(0) : entries.last();
        QVERIFY2(quoting.endsWith(last_words), qPrintable(quoting.right(200)));
    }
    // Counts listing entries, which are indented by two spaces. The pattern is anchored to the
    // start of an entry, so the x lines inside pkgbuild's long entry do not count. Of pkgutil's
    // 524,288 lines, 20 are listed.
    const qsizetype listed = entries.filter(QRegularExpression(QStringLiteral("^  \\./|^  x+$"))).size();
    QCOMPARE(listed, faulty_tool == PKGUTIL ? 20 : 0);
    QVERIFY(!QFileInfo::exists(staging_dir));
}

void TestToolFaults::a_diagnostic_that_prints_fifty_megabytes_logs_them_shortened()
{
    FakeTools tools;
    tools.add(QStringLiteral("tail"), {0, fifty_megabytes(true) + "installer: the last line\n", {}});
    MainWindow window;
    window.show();
    ModalAnswerer answerer;
    // The log is read right after the click, without waiting, so the output must be there when
    // mouseClick() returns. The answerer has no answers queued: a box would be dismissed and show
    // up in seen().
    QTest::mouseClick(widget_of<QPushButton>(&window, "log_btn"), Qt::LeftButton);

    const QStringList entries = log_entries_of(window);
    // Only stamped paragraphs start an entry, so the many lines of output count as one.
    QCOMPARE(entries.size(), 2); // the heading, then the shortened output
    QVERIFY(entries.at(1).startsWith(QStringLiteral("xxxx")));
    QVERIFY(entries.at(1).contains(QStringLiteral(" characters left out ...]\n")));
    QVERIFY(entries.at(1).endsWith(QStringLiteral("installer: the last line\n")));
    QVERIFY(entries.at(1).size() <= LOG_ENTRY_LIMIT + 64);
    QVERIFY(answerer.seen().isEmpty());
}

void TestToolFaults::a_removal_that_prints_fifty_megabytes_is_shown_shortened()
{
    const QString location = scratch->filePath(QStringLiteral("Apps"));
    // Something must already sit at the install target, or the build would not ask about removing
    // it.
    QVERIFY(QDir().mkpath(location + QStringLiteral("/Hello.app")));
    FakeTools tools(FakeTools::Path::Only);
    tools.add(QStringLiteral("osascript"), {1, {}, fifty_megabytes(true) + "osascript: User canceled. (-128)\n"});
    MainWindow window;
    window.show();
    // Gives the log known content, so the comparison at the end shows that it was left alone.
    window.log(QStringLiteral("an earlier entry"));
    fill_form(window, QStringLiteral("/src/Hello.app"), location, output_path);
    ModalAnswerer answerer;
    // Yes answers the question about the existing app; Ok closes the box about the failed removal.
    answerer.press(QMessageBox::Yes);
    answerer.press(QMessageBox::Ok);
    press_build(window);

    QCOMPARE(answerer.seen().size(), 2);
    // This local hides the member box, which stays unused here because build_and_answer() is not
    // called.
    const ModalAnswerer::Seen& box = answerer.seen().at(1);
    QCOMPARE(box.title, QStringLiteral("Error"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QVERIFY(box.text.startsWith(QStringLiteral("Failed to remove existing app: xxxx")));
    QVERIFY(box.text.contains(QStringLiteral(" characters left out ...]\n")));
    QVERIFY(box.text.endsWith(QStringLiteral("osascript: User canceled. (-128)\n")));
    QVERIFY(box.text.size() <= BOX_TEXT_LIMIT + 64);
    QCOMPARE(log_entries_of(window), QStringList{QStringLiteral("an earlier entry")}); // no build started
    // The single call is osascript's; a build that went on would have tried ditto next, which is
    // not on this PATH.
    QCOMPARE(tools.calls().size(), 1);
}

QTEST_MAIN(TestToolFaults)
#include "tst_tool_faults.moc"
