#include "diagnostic_window.h"
#include "fake_tools.h"
#include "scoped_environment.h"
#include "test_requirements.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// Lets a response be a column of a data table, whose values are stored by meta-type.
Q_DECLARE_METATYPE(FakeTools::Response)

namespace {

const QString PKGUTIL = QStringLiteral("pkgutil");
const QString LS = QStringLiteral("ls");
// The identifier a new window already holds: goes_on_after_a_tool_that_cannot_run never sets one,
// yet expects this one in the log.
const QString DEFAULT_ID = QStringLiteral("com.tallowmere.package");

const QString RECEIPT_HEADING = QStringLiteral("=== Checking Package Receipt ===");
// From the second heading on, the line break in front is part of the entry and has to be matched
// too.
const QString FILES_HEADING = QStringLiteral("\n=== Checking Installed Files ===");
const QString VOLUME_HEADING = QStringLiteral("\n=== Package Volume ===");
const QString APPS_HEADING = QStringLiteral("\n=== Checking /Applications ===");
const QString INSTALLED = QStringLiteral("\u2713 Package IS installed!");
const QString NOT_FOUND = QStringLiteral("\u2717 Package NOT found in receipts");
const QString SEARCHING = QStringLiteral("\nSearching for similar packages...");
const QString NO_APPS = QStringLiteral("No matching apps found in /Applications");
const QString ALL_APPS = QStringLiteral("\nAll .app bundles in /Applications:");

// On success the whole of stdout becomes one entry, line breaks included, and the text on stderr
// must not show up.
const FakeTools::Response RECEIPT = {0, "package-id: com.tallowmere.package\nversion: 1.0\nvolume: /\n", "ignored\n"};
const QStringList RECEIPT_ENTRIES
    = {RECEIPT_HEADING, INSTALLED, QStringLiteral("package-id: com.tallowmere.package\nversion: 1.0\nvolume: /\n")};
// The exit status decides, not the output: this stdout looks like a receipt but is dropped, and
// stderr is quoted after "Error: ".
const FakeTools::Response NO_RECEIPT = {1, "package-id: stale\n", "No receipt for 'x' found at '/'.\n"};
const QStringList NO_RECEIPT_ENTRIES
    = {RECEIPT_HEADING, NOT_FOUND, QStringLiteral("Error: No receipt for 'x' found at '/'.\n"), SEARCHING};
// The last line of the listing is empty: it matches nothing.
const FakeTools::Response PACKAGES
    = {0, "com.apple.pkg.Core\ncom.TallowMere.Tool\norg.example.QUILLVANE-helper\ncom.other\n", ""};
// Both matches differ from the searched names in letter case. QUILLVANE does not occur in the
// default identifier, so the search is not limited to words taken from it. The entries keep the
// order of the package list.
const QStringList SIMILAR_ENTRIES
    = {QStringLiteral("Found similar packages:"), QStringLiteral("  - com.TallowMere.Tool"),
       QStringLiteral("  - org.example.QUILLVANE-helper")};
// The second path already starts with two spaces. They are kept and two more are added, so its
// entry below starts with four.
const FakeTools::Response FILES = {0, "Applications/Tallowmere.app\n  Applications/Tallowmere.app/Contents\n", ""};
const QStringList FILES_ENTRIES
    = {FILES_HEADING, QStringLiteral("Package installed 2 files:"), QStringLiteral("  Applications/Tallowmere.app"),
       QStringLiteral("    Applications/Tallowmere.app/Contents")};
const FakeTools::Response PLIST = {0,
                                   "<dict>\n\t<key>install-location</key>\n\t<string>Applications</string>\n"
                                   "\t<key>VOLUME</key>\n\t<string>/</string>\n</dict>\n",
                                   ""};
// Only the two key lines are listed, not the lines with their values. VOLUME is in capitals here,
// while the last test finds the key in small letters, so letter case does not matter.
const QStringList PLIST_ENTRIES
    = {VOLUME_HEADING, QStringLiteral("Package info (plist):"), QStringLiteral("  \t<key>install-location</key>"),
       QStringLiteral("  \t<key>VOLUME</key>")};
// A line is picked by the name in it, not by its ending: the Quillvane text file is listed and
// Safari.app is not. The whole ls line is kept, with two spaces in front.
const FakeTools::Response APPS = {0,
                                  "total 0\ndrwxr-xr-x  3 root  admin  96 Jan  1 00:00 Tallowmere Builder.app\n"
                                  "drwxr-xr-x  3 root  admin  96 Jan  1 00:00 Safari.app\n"
                                  "-rw-r--r--  1 root  admin   0 Jan  1 00:00 Quillvane notes.txt\n",
                                  ""};
const QStringList APPS_ENTRIES = {APPS_HEADING, QStringLiteral("Found matching apps in /Applications:"),
                                  QStringLiteral("  drwxr-xr-x  3 root  admin  96 Jan  1 00:00 Tallowmere Builder.app"),
                                  QStringLiteral("  -rw-r--r--  1 root  admin   0 Jan  1 00:00 Quillvane notes.txt")};

} // namespace

class TestInstalledPackageCheck : public QObject {
    Q_OBJECT

private slots:
    void an_empty_identifier_runs_nothing();
    void reports_each_section_data();
    void reports_each_section();
    void goes_on_after_a_tool_that_cannot_run();
    void checks_a_package_installed_by_the_stand_ins();
};

void TestInstalledPackageCheck::an_empty_identifier_runs_nothing()
{
    FakeTools tools;
    // Both tools would give a good answer, so the empty list of calls below shows that the check
    // stops before it runs either.
    tools.add(PKGUTIL, RECEIPT);
    tools.add(LS, APPS);
    MainWindow window;
    window.log(QStringLiteral("an earlier entry"));
    set_package_id(window, QString());

    press_button(window, "check_btn");

    QCOMPARE(log_entries_of(window), QStringList{QStringLiteral("Please enter a package identifier to search for.")});
    QVERIFY(tools.calls().isEmpty());
}

void TestInstalledPackageCheck::reports_each_section_data()
{
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<FakeTools::Response>("receipt");
    QTest::addColumn<FakeTools::Response>("packages");
    QTest::addColumn<FakeTools::Response>("files");
    QTest::addColumn<FakeTools::Response>("plist");
    QTest::addColumn<FakeTools::Response>("apps");
    QTest::addColumn<QStringList>("expected"); // the entries after "Checking for package: {id}\n"

    // The sections after the receipt when all of them succeed, for the rows that vary only the
    // identifier or the receipt part.
    const QStringList rest = FILES_ENTRIES + PLIST_ENTRIES + APPS_ENTRIES;
    // The package list would hold two matches, so a needless search would show up in the log as
    // well as in the calls.
    QTest::newRow("installed: the package list is not searched")
        << DEFAULT_ID << RECEIPT << PACKAGES << FILES << PLIST << APPS << RECEIPT_ENTRIES + rest;
    // Two spaces do not count as an empty identifier: they are neither trimmed nor refused, and
    // reach pkgutil unchanged.
    QTest::newRow("blank identifier is passed as it is")
        << QStringLiteral("  ") << RECEIPT << PACKAGES << FILES << PLIST << APPS << RECEIPT_ENTRIES + rest;

    QTest::newRow("no receipt: similar packages in any letter case")
        << DEFAULT_ID << NO_RECEIPT << PACKAGES << FILES << PLIST << APPS
        << NO_RECEIPT_ENTRIES + SIMILAR_ENTRIES + rest;
    // Without a match the "Found similar packages:" entry is left out too, so the search line is
    // followed directly by the files section.
    QTest::newRow("no receipt, nothing similar")
        << DEFAULT_ID << NO_RECEIPT << FakeTools::Response{0, "com.apple.pkg.Core\n", ""} << FILES << PLIST << APPS
        << NO_RECEIPT_ENTRIES + rest;
    // The one line of output would match, so its absence from the log shows that the exit status
    // is looked at before the search.
    QTest::newRow("no receipt, package list fails: its output is dropped")
        << DEFAULT_ID << NO_RECEIPT << FakeTools::Response{1, "com.tallowmere.other\n", "failed\n"} << FILES << PLIST
        << APPS << NO_RECEIPT_ENTRIES + rest;

    // The path on stdout is dropped as well, and the volume section still follows.
    QTest::newRow("files query fails: its error text is not shown")
        << DEFAULT_ID << RECEIPT << PACKAGES << FakeTools::Response{1, "Applications/x\n", "No receipt\n"} << PLIST
        << APPS
        << RECEIPT_ENTRIES + QStringList{FILES_HEADING, QStringLiteral("Could not list installed files")}
            + PLIST_ENTRIES + APPS_ENTRIES;
    // The output is an empty line and a line with a single space, and neither counts as a file.
    QTest::newRow("no installed files") << DEFAULT_ID << RECEIPT << PACKAGES << FakeTools::Response{0, "\n \n", ""}
                                        << PLIST << APPS
                                        << RECEIPT_ENTRIES
            + QStringList{FILES_HEADING, QStringLiteral("Package installed 0 files:")} + PLIST_ENTRIES + APPS_ENTRIES;
    // At most 50 files are listed. With 50, all are shown and nothing follows; with 51, f1 to f50
    // are shown and then "... and 1 more files". The heading gives the full count in both cases.
    for (int count : {50, 51}) {
        const QStringList files = numbered_lines(QStringLiteral("Applications/Tallowmere.app/f"), count);
        QStringList listed = indented(files.mid(0, 50));
        if (count > 50)
            listed.append(QStringLiteral("  ... and 1 more files"));
        QTest::addRow("%d installed files", count)
            << DEFAULT_ID << RECEIPT << PACKAGES << FakeTools::Response{0, output_of(files), ""} << PLIST << APPS
            << RECEIPT_ENTRIES + QStringList{FILES_HEADING, QStringLiteral("Package installed %1 files:").arg(count)}
                + listed + PLIST_ENTRIES + APPS_ENTRIES;
    }

    // The heading is logged before the outcome is known, so it stands alone here, although stdout
    // holds a key that would match.
    QTest::newRow("plist query fails silently")
        << DEFAULT_ID << RECEIPT << PACKAGES << FILES << FakeTools::Response{1, "<key>volume</key>\n", "err\n"} << APPS
        << RECEIPT_ENTRIES + FILES_ENTRIES + QStringList{VOLUME_HEADING} + APPS_ENTRIES;

    // Unlike the package search, this one minds letter case, so TALLOWMERE.app and quillvane.app
    // do not match. The fallback then takes lines with ".app" anywhere in them:
    // My.application-support is listed, while OLD.APP is not.
    QTest::newRow("apps only in other letter cases: every .app line instead")
        << DEFAULT_ID << RECEIPT << PACKAGES << FILES << PLIST
        << FakeTools::Response{0,
                               "total 0\nTALLOWMERE.app\nquillvane.app\nOLD.APP\nnotes.txt\nMy.application-support\n",
                               ""}
        << RECEIPT_ENTRIES + FILES_ENTRIES + PLIST_ENTRIES
            + QStringList{APPS_HEADING,
                          NO_APPS,
                          ALL_APPS,
                          QStringLiteral("  TALLOWMERE.app"),
                          QStringLiteral("  quillvane.app"),
                          QStringLiteral("  My.application-support")};
    // Both the "no matching" entry and the fallback heading still appear, with no lines below
    // them, and the text on stderr is not logged.
    QTest::newRow("ls prints nothing") << DEFAULT_ID << RECEIPT << PACKAGES << FILES << PLIST
                                       << FakeTools::Response{1, "", "ls: /Applications: No such file or directory\n"}
                                       << RECEIPT_ENTRIES + FILES_ENTRIES + PLIST_ENTRIES
            + QStringList{APPS_HEADING, NO_APPS, ALL_APPS};
    QTest::newRow("ls exit status is not examined")
        << DEFAULT_ID << RECEIPT << PACKAGES << FILES << PLIST
        << FakeTools::Response{1, "Tallowmere.app\n", "ls: partial listing\n"}
        << RECEIPT_ENTRIES + FILES_ENTRIES + PLIST_ENTRIES
            + QStringList{APPS_HEADING, QStringLiteral("Found matching apps in /Applications:"),
                          QStringLiteral("  Tallowmere.app")};
}

void TestInstalledPackageCheck::reports_each_section()
{
    QFETCH(QString, identifier);
    QFETCH(FakeTools::Response, receipt);
    QFETCH(FakeTools::Response, packages);
    QFETCH(FakeTools::Response, files);
    QFETCH(FakeTools::Response, plist);
    QFETCH(FakeTools::Response, apps);
    QFETCH(QStringList, expected);

    FakeTools tools;
    // Each pkgutil response is tied to its own option, so a row can let one query fail while the
    // others succeed.
    tools.add(PKGUTIL, {QStringLiteral("--pkg-info-plist")}, plist);
    tools.add(PKGUTIL, {QStringLiteral("--pkg-info")}, receipt);
    tools.add(PKGUTIL, {QStringLiteral("--pkgs")}, packages);
    tools.add(PKGUTIL, {QStringLiteral("--files")}, files);
    tools.add(LS, apps);
    MainWindow window;
    window.log(QStringLiteral("an earlier entry"));
    set_package_id(window, identifier);

    press_button(window, "check_btn");

    QCOMPARE(log_entries_of(window),
             QStringList{QStringLiteral("Checking for package: ") + identifier + QLatin1Char('\n')} + expected);
    QList<QStringList> expected_calls = {{PKGUTIL, QStringLiteral("--pkg-info"), identifier}};
    // The package list is asked for only when the receipt query fails, and before the files query.
    // The lists are compared in order, so a call that is extra, missing or out of place fails the
    // test.
    if (receipt.exit_code != 0)
        expected_calls.append({PKGUTIL, QStringLiteral("--pkgs")});
    expected_calls.append({PKGUTIL, QStringLiteral("--files"), identifier});
    expected_calls.append({PKGUTIL, QStringLiteral("--pkg-info-plist"), identifier});
    expected_calls.append({LS, QStringLiteral("-la"), QStringLiteral("/Applications")});
    QCOMPARE(tools.calls(), expected_calls);
}

void TestInstalledPackageCheck::goes_on_after_a_tool_that_cannot_run()
{
    // Both presses use this window, so the second comparison also shows that the entries of the
    // first are cleared.
    MainWindow window;
    {
        FakeTools tools(FakeTools::Path::Only); // neither pkgutil nor ls can be found
        // Has to be made while this PATH is in force, because the wording comes from a run that
        // really fails.
        const QString pkgutil_error = QStringLiteral("Error running pkgutil: ") + run_failure_of({PKGUTIL});
        QCOMPARE(log_entries_of(window), QStringList{}); // nothing logged yet in this window
        press_button(window, "check_btn");
        // Each section logs its own error and the next one starts. SEARCHING is not expected: a
        // pkgutil that cannot run is not treated as a missing receipt.
        QCOMPARE(
            log_entries_of(window),
            (QStringList{QStringLiteral("Checking for package: ") + DEFAULT_ID + QLatin1Char('\n'), RECEIPT_HEADING,
                         pkgutil_error, FILES_HEADING, pkgutil_error, VOLUME_HEADING, pkgutil_error, APPS_HEADING,
                         QStringLiteral("Error checking /Applications: ") + run_failure_of({LS})}));
    }
    {
        // Output that is not UTF-8: the similar-package search and the /Applications section stop.
        FakeTools tools;
        tools.add(PKGUTIL, {QStringLiteral("--pkg-info-plist")}, PLIST);
        tools.add(PKGUTIL, {QStringLiteral("--pkg-info")}, NO_RECEIPT);
        // The byte e9 followed by a line feed is not valid UTF-8, and neither is the byte ff in
        // the ls output below. The exit status is 0 in both cases, so it is the decoding alone
        // that fails.
        tools.add(PKGUTIL, {QStringLiteral("--pkgs")}, {0, "com.tallowmere.caf\xe9\n", ""});
        tools.add(PKGUTIL, {QStringLiteral("--files")}, FILES);
        tools.add(LS, {0, "Tallowmere \xff.app\n", ""});
        const QString pkgs_error = run_failure_of({PKGUTIL, QStringLiteral("--pkgs")});
        const QString ls_error = run_failure_of({LS});
        press_button(window, "check_btn");
        // A search that breaks off ends only its own part: the error takes the place of the
        // similar packages, and the files and volume sections follow as usual.
        const QStringList expected
            = QStringList{QStringLiteral("Checking for package: ") + DEFAULT_ID + QLatin1Char('\n')}
            + NO_RECEIPT_ENTRIES + QStringList{QStringLiteral("Error running pkgutil: ") + pkgs_error} + FILES_ENTRIES
            + PLIST_ENTRIES + QStringList{APPS_HEADING, QStringLiteral("Error checking /Applications: ") + ls_error};
        QCOMPARE(log_entries_of(window), expected);
    }
}

void TestInstalledPackageCheck::checks_a_package_installed_by_the_stand_ins()
{
    REQUIRE_STAND_INS({"pkgbuild", "installer", "pkgutil"});
    const QString bin = test_requirements::stand_in_dir();
    QTemporaryDir scratch;
    ScopedEnvironment environment;
    environment.prepend_to_path(bin);
    // The receipts and the install log are kept in the scratch directory, which is removed when
    // the test ends.
    environment.set("CRATEMOOR_RECEIPTS_DIR", scratch.filePath(QStringLiteral("receipts")));
    environment.set("CRATEMOOR_INSTALL_LOG", scratch.filePath(QStringLiteral("install.log")));

    // mkpath also makes the parents, so root gets Applications, Probe.app and Contents. With the
    // Probe file they are the 4 installed files expected below.
    const QString contents = scratch.filePath(QStringLiteral("root/Applications/Probe.app/Contents"));
    QVERIFY(QDir().mkpath(contents));
    QVERIFY(QDir().mkpath(scratch.filePath(QStringLiteral("volume"))));
    QVERIFY(QDir().mkpath(scratch.filePath(QStringLiteral("receipts"))));
    QFile executable(contents + QStringLiteral("/Probe"));
    QVERIFY(executable.open(QIODevice::WriteOnly));
    executable.close();
    const QString package = scratch.filePath(QStringLiteral("probe.pkg"));
    const CommandResult built
        = run_command({QStringLiteral("pkgbuild"), QStringLiteral("--root"), scratch.filePath(QStringLiteral("root")),
                       QStringLiteral("--identifier"), QStringLiteral("com.example.probe"), QStringLiteral("--version"),
                       QStringLiteral("1.0"), QStringLiteral("--install-location"), QStringLiteral("/"), package});
    // Stops here with the tool's own message, so that a failed build is not taken for a fault in
    // the check.
    QVERIFY2(built.exit_code == 0, qPrintable(built.stderr));
    const CommandResult installed
        = run_command({QStringLiteral("installer"), QStringLiteral("-pkg"), package, QStringLiteral("-target"),
                       scratch.filePath(QStringLiteral("volume"))});
    QVERIFY2(installed.exit_code == 0, qPrintable(installed.stdout + installed.stderr));

    MainWindow window;
    set_package_id(window, QStringLiteral("com.example.probe"));
    press_button(window, "check_btn");

    const QStringList entries = log_entries_of(window);
    // The identifier, the receipt heading, the result and the receipt make 4 entries, and
    // files_and_volume adds 11. More than 15 therefore means that something follows the
    // /Applications heading, and it makes the fixed positions used below valid.
    QVERIFY2(entries.size() > 15, qPrintable(entries.join(QLatin1Char('|'))));
    QCOMPARE(entries.mid(0, 3),
             (QStringList{QStringLiteral("Checking for package: com.example.probe\n"), RECEIPT_HEADING, INSTALLED}));
    // Only the first line of the receipt is compared; the rest of the entry is left open.
    QVERIFY2(entries.at(3).startsWith(QLatin1String("package-id: com.example.probe\n")), qPrintable(entries.at(3)));
    const QStringList files_and_volume = {FILES_HEADING,
                                          QStringLiteral("Package installed 4 files:"),
                                          QStringLiteral("  Applications"),
                                          QStringLiteral("  Applications/Probe.app"),
                                          QStringLiteral("  Applications/Probe.app/Contents"),
                                          QStringLiteral("  Applications/Probe.app/Contents/Probe"),
                                          VOLUME_HEADING,
                                          QStringLiteral("Package info (plist):"),
                                          QStringLiteral("  \t<key>install-location</key>"),
                                          QStringLiteral("  \t<key>volume</key>"),
                                          APPS_HEADING};
    QCOMPARE(entries.mid(4, files_and_volume.size()), files_and_volume);
}

QTEST_MAIN(TestInstalledPackageCheck)
#include "tst_installed_package_check.moc"
