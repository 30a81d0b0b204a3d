/*
 * Drives the main window's package inspection and compares the log entries it writes, mostly
 * against fake pkgutil and lsbom programs with fixed answers. A test registers the fakes, answers
 * the file dialog through a ModalAnswerer, presses the inspect button and reads the log back.
 * Inspection makes three pkgutil queries (payload, info, BOM path) and then runs lsbom on the path
 * the third one printed, so a failed BOM query leaves lsbom out. initTestCase has to come first,
 * since it sets HOME and creates the package that most tests choose.
 */
#include "diagnostic_window.h"
#include "fake_tools.h"
#include "modal_answerer.h"
#include "scoped_environment.h"
#include "test_requirements.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(FakeTools::Response)

namespace {

const QString PKGUTIL = QStringLiteral("pkgutil");
const QString LSBOM = QStringLiteral("lsbom");

const QString CONTENTS_HEADING = QStringLiteral("\n=== Package Contents ===");
const QString INFO_HEADING = QStringLiteral("\n=== Package Info ===");
const QString STRUCTURE_HEADING = QStringLiteral("\n=== Expanded Package Structure ===");

// The four lines give a count of 4: the blank line counts, and the final line break adds no fifth.
// Two blanks go in front of each line, so the one that already starts with two ends up with four,
// and the blank one becomes just two blanks.
const FakeTools::Response GOOD_PAYLOAD = {0, "./Applications\n  ./Applications/Lead Blanks.app\n\n./x\n", ""};
const QStringList GOOD_PAYLOAD_ENTRIES
    = {QStringLiteral("Total files: 4"), QStringLiteral("  ./Applications"),
       QStringLiteral("    ./Applications/Lead Blanks.app"), QStringLiteral("  "), QStringLiteral("  ./x")};
const FakeTools::Response GOOD_INFO = {0, "package-id: com.example.app\nversion: 1.0  \n\n", ""};
const QString GOOD_INFO_ENTRY = QStringLiteral("package-id: com.example.app\nversion: 1.0  \n\n");
const FakeTools::Response GOOD_BOM = {0, "  /var/tmp/a b/Bom \n", ""};
const QString BOM_PATH = QStringLiteral("/var/tmp/a b/Bom");
const FakeTools::Response GOOD_LSBOM = {0, ".\t40755\t0/0\n./Applications\t40755\t0/0\n", ""};
const QStringList GOOD_LSBOM_ENTRIES
    = {QStringLiteral("  .\t40755\t0/0"), QStringLiteral("  ./Applications\t40755\t0/0")};

// Builds the entries expected of a listing that shows at most `cap` lines. With 51 lines and a cap
// of 50 it gives 50 indented entries and "  ... and 1 more files"; with exactly 50 there is no
// closing line. The unit stays plural for a remainder of one.
QStringList capped(const QStringList& lines, int cap, const QString& unit)
{
    QStringList entries = indented(lines.mid(0, cap));
    if (lines.size() > cap)
        entries.append(QStringLiteral("  ... and %1 more %2").arg(lines.size() - cap).arg(unit));
    return entries;
}

} // namespace

class TestPackageInspection : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cancelling_the_dialog_changes_nothing();
    void reports_each_section_data();
    void reports_each_section();
    void goes_on_after_a_tool_that_cannot_run();
    void inspects_packages_with_the_stand_in_tools_data();
    void inspects_packages_with_the_stand_in_tools();

private:
    // Inspects `package` through the dialog and returns the log's entries.
    QStringList inspect(MainWindow& window, const QString& package);

    // Members are destroyed in reverse order, so `environment` puts HOME back before `home`
    // deletes the directory it pointed to.
    QTemporaryDir home;
    ScopedEnvironment environment; // HOME is the temporary home for the whole test case
    QString package;
};

void TestPackageInspection::initTestCase()
{
    QVERIFY(home.isValid());
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral("Desktop")));
    environment.set("HOME", home.path());
    // Blanks, an apostrophe and shell syntax; no double quotes, which the file dialog's name field
    // reads as a list of several names.
    const QString folder = home.filePath(QStringLiteral("Desktop/it's odd $(x)"));
    QVERIFY(QDir().mkpath(folder));
    package = folder + QStringLiteral("/My Package.pkg");
    QFile file(package);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// The answer is queued before the press because the modal dialog holds up press_button until it is
// closed. QCOMPARE returns without a value and cannot be used here, so a dialog that went wrong
// gives one marker entry, which fails the caller's checks and names the cause.
QStringList TestPackageInspection::inspect(MainWindow& window, const QString& chosen)
{
    ModalAnswerer answerer;
    answerer.choose_file(chosen);
    press_button(window, "inspect_btn");
    if (answerer.unexpected() != 0 || answerer.seen().size() != 1)
        return {QStringLiteral("<the file dialog was not answered as expected>")};
    return log_entries_of(window);
}

// A cancelled dialog must leave no trace: the earlier entry stays, so the log may not be cleared
// before a file is chosen, and no tool is started. pkgutil is registered so that a stray call
// would be recorded.
void TestPackageInspection::cancelling_the_dialog_changes_nothing()
{
    FakeTools tools;
    tools.add(PKGUTIL, GOOD_PAYLOAD);
    MainWindow window;
    window.log(QStringLiteral("an earlier entry"));

    ModalAnswerer answerer;
    answerer.cancel_file_dialog();
    press_button(window, "inspect_btn");

    QCOMPARE(answerer.seen().size(), 1);
    const ModalAnswerer::Seen& dialog = answerer.seen().first();
    QCOMPARE(dialog.kind, QStringLiteral("QFileDialog"));
    QCOMPARE(dialog.title, QStringLiteral("Select Package to Inspect"));
    QCOMPARE(dialog.directory, home.filePath(QStringLiteral("Desktop")));
    QCOMPARE(dialog.name_filters, QStringList{QStringLiteral("Package Files (*.pkg)")});
    QVERIFY(dialog.has_parent);
    QVERIFY(!dialog.accept_save);
    QCOMPARE(log_entries_of(window), QStringList{QStringLiteral("an earlier entry")});
    QVERIFY(tools.calls().isEmpty());
}

// The << values of a row must follow the order of the addColumn calls. As + binds tighter than <<,
// the lists are joined before they reach the row.
void TestPackageInspection::reports_each_section_data()
{
    QTest::addColumn<FakeTools::Response>("payload");
    QTest::addColumn<FakeTools::Response>("info");
    QTest::addColumn<FakeTools::Response>("bom");
    QTest::addColumn<FakeTools::Response>("lsbom");
    QTest::addColumn<QStringList>("expected"); // the entries after "Inspecting package: {path}"

    const QStringList good_structure
        = QStringList{STRUCTURE_HEADING, QStringLiteral("BOM file: ") + BOM_PATH} + GOOD_LSBOM_ENTRIES;
    QTest::newRow("every query succeeds") << GOOD_PAYLOAD << GOOD_INFO << GOOD_BOM << GOOD_LSBOM
                                          << QStringList{CONTENTS_HEADING} + GOOD_PAYLOAD_ENTRIES
            + QStringList{INFO_HEADING, GOOD_INFO_ENTRY} + good_structure;

    // A failed query shows its error text whole (its line break included) and drops stdout.
    QTest::newRow("payload query fails")
        << FakeTools::Response{1, "./partial\n", "Error: cannot open package\n"} << GOOD_INFO << GOOD_BOM << GOOD_LSBOM
        << QStringList{CONTENTS_HEADING, QStringLiteral("Error reading contents: Error: cannot open package\n"),
                       INFO_HEADING, GOOD_INFO_ENTRY}
            + good_structure;
    QTest::newRow("info query fails") << GOOD_PAYLOAD << FakeTools::Response{2, "package-id: x\n", "no info  \n"}
                                      << GOOD_BOM << GOOD_LSBOM
                                      << QStringList{CONTENTS_HEADING} + GOOD_PAYLOAD_ENTRIES
            + QStringList{INFO_HEADING, QStringLiteral("Error reading info: no info  \n")} + good_structure;
    // Nothing follows the structure heading: neither the error text nor the path printed along
    // with exit code 1 is logged.
    QTest::newRow("bom query fails: lsbom is not run")
        << GOOD_PAYLOAD << GOOD_INFO << FakeTools::Response{1, "/tmp/Bom\n", "no bom\n"} << GOOD_LSBOM
        << QStringList{CONTENTS_HEADING} + GOOD_PAYLOAD_ENTRIES
            + QStringList{INFO_HEADING, GOOD_INFO_ENTRY, STRUCTURE_HEADING};
    // The line with the BOM path stays, but neither the partial listing nor the error text follows
    // it.
    QTest::newRow("lsbom fails") << GOOD_PAYLOAD << GOOD_INFO << GOOD_BOM
                                 << FakeTools::Response{1, "./x\n", "lsbom: bad file\n"}
                                 << QStringList{CONTENTS_HEADING} + GOOD_PAYLOAD_ENTRIES
            + QStringList{INFO_HEADING, GOOD_INFO_ENTRY, STRUCTURE_HEADING, QStringLiteral("BOM file: ") + BOM_PATH};

    const FakeTools::Response empty_info = {0, "", ""};
    const FakeTools::Response failed_bom = {1, "", ""};
    // Output made only of white space counts as 0 files, not as two blank lines. An info query
    // that succeeds with no output still logs one entry, the empty QString().
    QTest::newRow("payload and info empty")
        << FakeTools::Response{0, " \n\t\n", ""} << empty_info << failed_bom << GOOD_LSBOM
        << QStringList{CONTENTS_HEADING, QStringLiteral("Total files: 0"), INFO_HEADING, QString(), STRUCTURE_HEADING};

    // 50 and 51 sit on either side of the payload cap: 50 files are listed in full, 51 give 50
    // lines and a closing "  ... and 1 more files". "Total files" shows the full number in both
    // cases.
    for (int count : {50, 51}) {
        const QStringList files = numbered_lines(QStringLiteral("./file"), count);
        QTest::addRow("%d payload files", count)
            << FakeTools::Response{0, output_of(files), ""} << empty_info << failed_bom << GOOD_LSBOM
            << QStringList{CONTENTS_HEADING, QStringLiteral("Total files: %1").arg(count)}
                + capped(files, 50, QStringLiteral("files")) + QStringList{INFO_HEADING, QString(), STRUCTURE_HEADING};
    }
    // The lsbom listing has its own cap of 30 and no total line. The payload query fails here with
    // empty error text, so its entry is the bare prefix.
    for (int count : {30, 31}) {
        const QStringList entries = numbered_lines(QStringLiteral("./entry\t100644\t0/0\t"), count);
        QTest::addRow("%d bom entries", count)
            << FakeTools::Response{1, "", ""} << empty_info << GOOD_BOM
            << FakeTools::Response{0, output_of(entries), ""}
            << QStringList{CONTENTS_HEADING,  QStringLiteral("Error reading contents: "), INFO_HEADING, QString(),
                           STRUCTURE_HEADING, QStringLiteral("BOM file: ") + BOM_PATH}
                + capped(entries, 30, QStringLiteral("entries"));
    }
}

void TestPackageInspection::reports_each_section()
{
    QFETCH(FakeTools::Response, payload);
    QFETCH(FakeTools::Response, info);
    QFETCH(FakeTools::Response, bom);
    QFETCH(FakeTools::Response, lsbom);
    QFETCH(QStringList, expected);

    FakeTools tools;
    tools.add(PKGUTIL, {QStringLiteral("--payload-files")}, payload);
    tools.add(PKGUTIL, {QStringLiteral("--pkg-info")}, info);
    tools.add(PKGUTIL, {QStringLiteral("--bom")}, bom);
    tools.add(LSBOM, lsbom);
    MainWindow window;
    // Absent from the expected list below: an inspection starts with an emptied log.
    window.log(QStringLiteral("an earlier entry"));

    QCOMPARE(inspect(window, package), QStringList{QStringLiteral("Inspecting package: ") + package} + expected);

    // The chosen path reaches every query as one unchanged argument; lsbom gets the trimmed BOM path.
    QList<QStringList> expected_calls = {{PKGUTIL, QStringLiteral("--payload-files"), package},
                                         {PKGUTIL, QStringLiteral("--pkg-info"), package},
                                         {PKGUTIL, QStringLiteral("--bom"), package}};
    // Only the BOM query's exit code decides whether lsbom runs. When it is 0 there are four
    // calls, even if the payload or info query failed.
    if (bom.exit_code == 0)
        expected_calls.append({LSBOM, BOM_PATH});
    QCOMPARE(tools.calls(), expected_calls);
}

// A command that cannot be run, or whose output is not valid text, costs its own section an error
// entry, and later sections are still reported. Both blocks use one window, so the second also
// shows that the first one's entries are gone.
void TestPackageInspection::goes_on_after_a_tool_that_cannot_run()
{
    MainWindow window;
    {
        FakeTools tools(FakeTools::Path::Only); // no pkgutil anywhere
        const QString missing = run_failure_of({PKGUTIL});
        const QString error = QStringLiteral("Error running pkgutil: ") + missing;
        // The outer parentheses keep the commas inside the braces from splitting the macro's
        // arguments. Without a BOM path there is no lsbom error to expect.
        QCOMPARE(inspect(window, package),
                 (QStringList{QStringLiteral("Inspecting package: ") + package, CONTENTS_HEADING, error, INFO_HEADING,
                              error, STRUCTURE_HEADING, error}));
    }
    {
        FakeTools tools;
        tools.add(PKGUTIL, {QStringLiteral("--payload-files")}, {0, "./caf\xe9\n", ""}); // Latin-1, not UTF-8
        tools.add(PKGUTIL, {QStringLiteral("--pkg-info")}, GOOD_INFO);
        tools.add(PKGUTIL, {QStringLiteral("--bom")}, GOOD_BOM);
        // The exit code is 0 and stdout is plain text, yet bytes on stderr that are not UTF-8 are
        // enough to make the run a failure, and the listing is dropped.
        tools.add(LSBOM, {0, ".\n", "\xff\xfe warning\n"});
        const QString bad_payload = run_failure_of({PKGUTIL, QStringLiteral("--payload-files")});
        const QString bad_lsbom = run_failure_of({LSBOM});
        QCOMPARE(inspect(window, package),
                 (QStringList{QStringLiteral("Inspecting package: ") + package, CONTENTS_HEADING,
                              QStringLiteral("Error running pkgutil: ") + bad_payload, INFO_HEADING, GOOD_INFO_ENTRY,
                              STRUCTURE_HEADING, QStringLiteral("BOM file: ") + BOM_PATH,
                              QStringLiteral("Error running lsbom: ") + bad_lsbom}));
    }
}

void TestPackageInspection::inspects_packages_with_the_stand_in_tools_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected_file"); // a payload path the listing must show
    QTest::newRow("made on a Mac") << QStringLiteral("mac-made") << QStringLiteral("./Applications/hello.txt");
    QTest::newRow("made by our pkgbuild")
        << QStringLiteral("pkgbuild") << QStringLiteral("./Applications/Probe.app/Contents/Info.plist");
}

void TestPackageInspection::inspects_packages_with_the_stand_in_tools()
{
    QFETCH(QString, kind);
    QFETCH(QString, expected_file);
    REQUIRE_STAND_INS({"pkgutil", "lsbom", "pkgbuild"});
    const QString bin = test_requirements::stand_in_dir();
    // Hides the member of the same name: PATH goes back at the end of this test, while HOME stays
    // set for the whole class.
    ScopedEnvironment environment;
    environment.prepend_to_path(bin);

    QTemporaryDir scratch;
    QString chosen = QStringLiteral(SAMPLE_PRODUCT_PKG);
    if (kind == QLatin1String("pkgbuild")) {
        const QString contents = scratch.filePath(QStringLiteral("root/Applications/Probe.app/Contents"));
        QVERIFY(QDir().mkpath(contents));
        QFile plist(contents + QStringLiteral("/Info.plist"));
        QVERIFY(plist.open(QIODevice::WriteOnly));
        plist.write("<plist/>\n");
        plist.close();
        chosen = scratch.filePath(QStringLiteral("Probe Package.pkg"));
        const CommandResult built = run_command(
            {QStringLiteral("pkgbuild"), QStringLiteral("--root"), scratch.filePath(QStringLiteral("root")),
             QStringLiteral("--identifier"), QStringLiteral("com.example.probe"), QStringLiteral("--version"),
             QStringLiteral("1.0"), QStringLiteral("--install-location"), QStringLiteral("/"), chosen});
        QVERIFY2(built.exit_code == 0, qPrintable(built.stderr));
    }

    MainWindow window;
    const QStringList entries = inspect(window, chosen);
    const int contents = entries.indexOf(CONTENTS_HEADING);
    const int info = entries.indexOf(INFO_HEADING);
    const int structure = entries.indexOf(STRUCTURE_HEADING);
    // Entry 0 is the "Inspecting package" line, so the contents heading has index 1. A missing
    // heading has index -1 and breaks the rising order; passing this check also keeps the at()
    // calls below in range.
    QVERIFY2(contents == 1 && info > contents && structure > info, qPrintable(entries.join(QLatin1Char('|'))));

    QVERIFY2(entries.at(contents + 1).startsWith(QLatin1String("Total files: ")), qPrintable(entries.at(contents + 1)));
    QVERIFY2(entries.mid(contents, info - contents).contains(QStringLiteral("  ") + expected_file),
             qPrintable(entries.join(QLatin1Char('|'))));
    QCOMPARE(info + 2, structure); // one entry: the information record
    QVERIFY2(!entries.at(info + 1).startsWith(QLatin1String("Error")), qPrintable(entries.at(info + 1)));
    // value() gives an empty string when the structure heading is the last entry, where at() would
    // be out of range.
    QVERIFY2(entries.value(structure + 1).startsWith(QLatin1String("BOM file: ")),
             qPrintable(entries.value(structure + 1)));
    // 10 is the length of "BOM file: ", so what is left is the path alone.
    QFile::remove(entries.value(structure + 1).mid(10)); // pkgutil's extracted copy; the program leaves it
    const QStringList bom_listing = entries.mid(structure + 2);
    QVERIFY2(!bom_listing.isEmpty(), "lsbom listed nothing");
    // A failed lsbom run would log an entry starting with "Error", without the two blanks, and be
    // caught here.
    for (const QString& entry : bom_listing)
        QVERIFY2(entry.startsWith(QLatin1String("  ")), qPrintable(entry));
}

QTEST_MAIN(TestPackageInspection)
#include "tst_package_inspection.moc"
