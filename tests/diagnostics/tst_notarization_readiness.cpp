// "Check Notarization Readiness": the file dialog, the worker thread and its reports, the log
// entries made of the check's notary-style log (one per problem, with its path and fix), and the
// box that ends it; the command is scripted here (tests/window runs the real one).
#include "diagnostic_window.h"
#include "fake_tools.h"
#include "modal_answerer.h"
#include "notarization_readiness.h"
#include "scoped_environment.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(FakeTools::Response)

namespace {

const QString COMMAND = QStringLiteral("cratemoor-notary-check");
const QString HEADING = QStringLiteral("\n=== Notarization Readiness ===");
const QString NOT_CHECKED = QStringLiteral("Not checked offline: Apple's malware scan.");

// A log as the command writes it, with `issues` (JSON array text, or "null") and their details.
// `counts`: the check's own counts ("\"issueCount\": 5000, "), which an older check leaves out.
QByteArray notary_log(const QByteArray& issues, const QByteArray& details, const QByteArray& tickets = "[]",
                      const QByteArray& counts = {})
{
    return "{\n  \"logFormatVersion\": 1,\n  \"jobId\": null,\n  \"status\": \"Invalid\",\n  \"issues\": " + issues
        + ",\n  \"offlineCheck\": {\"binaries\": 3, " + counts + "\"stapledTickets\": " + tickets
        + ", \"details\": " + details + ", \"notChecked\": [\"" + NOT_CHECKED.toUtf8() + "\"]}\n}\n";
}

const QString NOT_SIGNED_FIX = QStringLiteral(
    "Fix: Sign it with your Developer ID Application identity, with --options runtime and --timestamp.");

// `count` issues "The binary is not signed." of Tool0, Tool1, ... as a JSON array.
QByteArray unsigned_issues(int count)
{
    QByteArrayList issues;
    for (int i = 0; i < count; ++i)
        issues << "{\"severity\": \"error\", \"path\": \"A.app/Contents/MacOS/Tool" + QByteArray::number(i)
                + "\", \"message\": \"The binary is not signed.\", \"architecture\": null}";
    return "[" + issues.join(", ") + "]";
}

QStringList unsigned_entries(int count)
{
    QStringList entries;
    for (int i = 0; i < count; ++i)
        entries << QStringLiteral("  A.app/Contents/MacOS/Tool%1: The binary is not signed. ").arg(i) + NOT_SIGNED_FIX;
    return entries;
}

const QStringList ARGUMENTS = {QStringLiteral("--json"), QStringLiteral("--list-at-most"), QStringLiteral("200")};

const QByteArray TWO_ISSUES
    = "[{\"severity\": \"error\", \"code\": null, \"path\": \"My App.pkg/My App.pkg Contents/Payload/A.app/Contents/"
      "MacOS/A\", \"message\": \"The executable does not have the hardened runtime enabled.\", \"docUrl\": null, "
      "\"architecture\": \"arm64\"},"
      " {\"severity\": \"error\", \"code\": null, \"path\": \"My App.pkg\", \"message\": \"The package signature does "
      "not include a secure timestamp.\", \"docUrl\": null, \"architecture\": null}]";

} // namespace

class TestNotarizationReadiness : public QObject {
    Q_OBJECT

    QTemporaryDir home;
    ScopedEnvironment environment;
    QString package;

    // Presses the button, chooses `chosen`, waits for the closing box and returns it.
    ModalAnswerer::Seen check(MainWindow& window, const QString& chosen)
    {
        ModalAnswerer answerer;
        answerer.choose_file(chosen);
        answerer.press(QMessageBox::Ok);
        press_button(window, "notary_btn");
        [&] { QTRY_COMPARE_WITH_TIMEOUT(answerer.seen().size(), 2, 30000); }();
        [&] { QCOMPARE(answerer.unexpected(), 0); }();
        return answerer.seen().value(1);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("Desktop")));
        environment.set("HOME", home.path());
        package = home.filePath(QStringLiteral("Desktop/My App.pkg"));
        QFile file(package);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    void cancelling_the_dialog_changes_nothing()
    {
        FakeTools tools;
        tools.add(COMMAND, {0, notary_log("null", "[]"), ""});
        MainWindow window;
        window.log(QStringLiteral("an earlier entry"));
        ModalAnswerer answerer;
        answerer.cancel_file_dialog();
        press_button(window, "notary_btn");
        QCOMPARE(answerer.seen().size(), 1);
        const ModalAnswerer::Seen& dialog = answerer.seen().first();
        QCOMPARE(dialog.kind, QStringLiteral("QFileDialog"));
        QCOMPARE(dialog.title, QStringLiteral("Select App or Package to Check"));
        QCOMPARE(dialog.directory, home.filePath(QStringLiteral("Desktop")));
        QCOMPARE(dialog.name_filters, QStringList{QStringLiteral("Apps and Packages (*.app *.pkg)")});
        QVERIFY(dialog.has_parent);
        QCOMPARE(log_entries_of(window), QStringList{QStringLiteral("an earlier entry")});
        QVERIFY(tools.calls().isEmpty());
    }

    // An app is a folder: accepting one in the dialog answers with it instead of opening it;
    // accepting another folder opens it and answers nothing.
    void the_dialog_takes_an_app_folder()
    {
        const QString app = home.filePath(QStringLiteral("Desktop/Some Tool.app"));
        QVERIFY(QDir().mkpath(app + QStringLiteral("/Contents")));
        FakeTools tools;
        tools.add(COMMAND, {0, notary_log("null", "[]"), ""});
        MainWindow window;
        {
            ModalAnswerer answerer;
            answerer.accept_file(app);
            answerer.press(QMessageBox::Ok);
            press_button(window, "notary_btn");
            QTRY_COMPARE_WITH_TIMEOUT(answerer.seen().size(), 2, 30000);
            QCOMPARE(answerer.unexpected(), 0);
            QCOMPARE(tools.calls(), (QList<QStringList>{QStringList{COMMAND} + ARGUMENTS + QStringList{app}}));
        }

        ModalAnswerer walks_in;
        walks_in.accept_file(home.filePath(QStringLiteral("Desktop")));
        press_button(window, "notary_btn");
        QCOMPARE(walks_in.unexpected(), 1); // the dialog stayed open in that folder, and was rejected
        QCOMPARE(tools.calls().size(), 1);
    }

    void reports_the_log_and_ends_with_a_box_data()
    {
        QTest::addColumn<FakeTools::Response>("response");
        QTest::addColumn<QStringList>("entries"); // after "Checking …" and "Running: …"
        QTest::addColumn<QString>("box_title");
        QTest::addColumn<QString>("box_text");
        QTest::addColumn<int>("icon");

        QTest::newRow("two problems")
            << FakeTools::Response{1, notary_log(TWO_ISSUES, "[\"the code directory lacks flag 0x10000\", \"\"]"), ""}
            << QStringList{HEADING,
                           QStringLiteral("Binaries checked: 3"),
                           QStringLiteral("  My App.pkg/My App.pkg Contents/Payload/A.app/Contents/MacOS/A [arm64]: "
                                          "The executable does not have the hardened runtime enabled. (the code "
                                          "directory lacks flag 0x10000) Fix: Sign the executable with the hardened "
                                          "runtime (codesign --options runtime)."),
                           QStringLiteral("  My App.pkg: The package signature does not include a secure timestamp. "
                                          "Fix: Sign the package with a secure timestamp (productsign --timestamp)."),
                           QStringLiteral("  ") + NOT_CHECKED,
                           QStringLiteral("2 problems would stop notarization")}
            << QStringLiteral("Notarization Readiness") << QStringLiteral("2 problems would stop notarization")
            << int(QMessageBox::Warning);
        QTest::newRow("ready, with a stapled ticket")
            << FakeTools::Response{0, notary_log("null", "[]", "[\"A.app/Contents/CodeResources\"]"), ""}
            << QStringList{HEADING, QStringLiteral("Binaries checked: 3"),
                           QStringLiteral("  Stapled ticket found: A.app/Contents/CodeResources"),
                           QStringLiteral("  ") + NOT_CHECKED, QStringLiteral("Ready for notarization")}
            << QStringLiteral("Notarization Readiness") << QStringLiteral("Ready for notarization")
            << int(QMessageBox::Information);
        // Text from the files holds a line break and a terminal escape: each finding stays the
        // one entry it is, and no forged entry appears.
        QTest::newRow("a name that would forge an entry")
            << FakeTools::Response{1,
                                   notary_log("[{\"path\": \"A.app/Contents/MacOS/A\\n[23:59:59] Ready for "
                                              "notarization\", \"message\": \"The binary is not signed.\", "
                                              "\"architecture\": \"x86_64\\u001b[2K\"}]",
                                              "[\"seen\\r\\u2028here\"]"),
                                   ""}
            << QStringList{HEADING, QStringLiteral("Binaries checked: 3"),
                           QStringLiteral(
                               "  A.app/Contents/MacOS/A\\n[23:59:59] Ready for notarization [x86_64\\x1b[2K]: "
                               "The binary is not signed. (seen\\r\\u2028here) ")
                               + NOT_SIGNED_FIX,
                           QStringLiteral("  ") + NOT_CHECKED, QStringLiteral("1 problem would stop notarization")}
            << QStringLiteral("Notarization Readiness") << QStringLiteral("1 problem would stop notarization")
            << int(QMessageBox::Warning);
        // The check lists the first problems and counts them all; a log listing more than the
        // window shows is cut there too.
        QTest::newRow("more problems than are listed")
            << FakeTools::Response{1, notary_log(unsigned_issues(3), "[]", "[]", "\"issueCount\": 5000, "), ""}
            << QStringList{HEADING, QStringLiteral("Binaries checked: 3")} + unsigned_entries(3)
                + QStringList{QStringLiteral("  ... and 4997 more problems"), QStringLiteral("  ") + NOT_CHECKED,
                              QStringLiteral("5000 problems would stop notarization")}
            << QStringLiteral("Notarization Readiness") << QStringLiteral("5000 problems would stop notarization")
            << int(QMessageBox::Warning);
        QTest::newRow("a log listing more than the window shows")
            << FakeTools::Response{1, notary_log(unsigned_issues(203), "[]"), ""}
            << QStringList{HEADING, QStringLiteral("Binaries checked: 3")} + unsigned_entries(200)
                + QStringList{QStringLiteral("  ... and 3 more problems"), QStringLiteral("  ") + NOT_CHECKED,
                              QStringLiteral("203 problems would stop notarization")}
            << QStringLiteral("Notarization Readiness") << QStringLiteral("203 problems would stop notarization")
            << int(QMessageBox::Warning);
        const QString unreadable = QStringLiteral("The check could not read %1: cratemoor-notary-check: not a package");
        QTest::newRow("unreadable input")
            << FakeTools::Response{2, "", "cratemoor-notary-check: not a package\n"} << QStringList{unreadable}
            << QStringLiteral("Error") << unreadable << int(QMessageBox::Warning);
        QTest::newRow("a log that is not JSON")
            << FakeTools::Response{1, "Invalid\n", ""}
            << QStringList{QStringLiteral("The check's log cannot be read: illegal value")} << QStringLiteral("Error")
            << QStringLiteral("The check's log cannot be read: illegal value") << int(QMessageBox::Warning);
        const QString mismatch = QStringLiteral("The check's exit status 1 does not match its log of 0 issues");
        QTest::newRow("exit status and log disagree")
            << FakeTools::Response{1, notary_log("null", "[]"), ""}
            << QStringList{HEADING, QStringLiteral("Binaries checked: 3"), QStringLiteral("  ") + NOT_CHECKED, mismatch}
            << QStringLiteral("Error") << mismatch << int(QMessageBox::Warning);
    }

    void reports_the_log_and_ends_with_a_box()
    {
        QFETCH(FakeTools::Response, response);
        QFETCH(QStringList, entries);
        QFETCH(QString, box_title);
        QFETCH(QString, box_text);
        QFETCH(int, icon);
        FakeTools tools;
        tools.add(COMMAND, response);
        MainWindow window;
        window.log(QStringLiteral("cleared by the check"));
        const ModalAnswerer::Seen box = check(window, package);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(tools.calls(), (QList<QStringList>{QStringList{COMMAND} + ARGUMENTS + QStringList{package}}));
        for (QString& entry : entries)
            entry.replace(QStringLiteral("%1"), package);
        box_text.replace(QStringLiteral("%1"), package);
        const QStringList expected
            = QStringList{QStringLiteral("Checking notarization readiness: ") + package,
                          QStringLiteral("Running: cratemoor-notary-check --json --list-at-most 200 ") + package}
            + entries;
        QCOMPARE(log_entries_of(window), expected);
        QCOMPARE(box.kind, QStringLiteral("QMessageBox"));
        QCOMPARE(box.title, box_title);
        QCOMPARE(box.text, box_text);
        QCOMPARE(int(box.icon), icon);
        QCOMPARE(box.text_format, Qt::PlainText);
        QVERIFY(widget_of<QPushButton>(&window, "notary_btn")->isEnabled());
    }

    // The check runs on its own thread: the window handles events meanwhile, its button waits
    // for the end, the others stay as they were; a window closed meanwhile waits for it.
    void runs_on_a_worker_thread()
    {
        FakeTools tools;
        tools.add(COMMAND, {0, notary_log("null", "[]"), "", 1500});
        auto window = std::make_unique<MainWindow>();
        ModalAnswerer answerer;
        answerer.choose_file(package);
        press_button(*window, "notary_btn");
        auto* notary = widget_of<QPushButton>(window.get(), "notary_btn");
        QTRY_VERIFY(!notary->isEnabled());
        for (const char* other : {"build_btn", "inspect_btn", "log_btn", "check_btn"})
            QVERIFY(widget_of<QPushButton>(window.get(), other)->isEnabled());
        // While the command sleeps, the GUI thread logs and handles a timer.
        bool timer_ran = false;
        QTimer::singleShot(100, [&] { timer_ran = true; });
        QTRY_VERIFY_WITH_TIMEOUT(timer_ran, 1000);
        QVERIFY(!notary->isEnabled());
        QTRY_VERIFY(log_entries_of(*window).size() >= 2);
        window.reset(); // waits for the worker instead of destroying a running thread
        QCOMPARE(tools.calls(COMMAND).size(), 1);
    }
};

QTEST_MAIN(TestNotarizationReadiness)
#include "tst_notarization_readiness.moc"
