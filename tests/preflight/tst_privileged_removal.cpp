// The removal of an existing app, run for real through the osascript stand-in: exactly the
// target goes, whatever characters its path holds, and nothing else runs.

#include "preflight_fixture.h"
#include "removal_command.h"
#include "run_command.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// Each slot with a "_data" suffix fills a table, and Qt Test then runs the slot of the same base
// name once per row. The first pair checks the text of the command, the second what it does to
// real files.
class TestPrivilegedRemoval : public QObject {
    Q_OBJECT

private slots:
    void statement_data();
    void statement();
    void removes_exactly_the_target_data();
    void removes_exactly_the_target();
    void reports_a_failed_removal();
};

void TestPrivilegedRemoval::statement_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("statement");

    QTest::newRow("plain") << QStringLiteral("/Applications/Foo.app")
                           << QStringLiteral(R"(do shell script "rm -rf " & quoted form of "/Applications/Foo.app" )"
                                             R"(with administrator privileges)");
    // Two layers of quoting meet here. For the AppleScript string each backslash is doubled and
    // each double quote gets a backslash, so \" in the path becomes \\\" in the statement. The
    // single quote stays as it is, because "quoted form of" handles it for the shell.
    QTest::newRow("backslash before quote") << QStringLiteral(R"(/A/a\"b'c.app)")
                                            << QStringLiteral(R"(do shell script "rm -rf " & quoted form of )"
                                                              R"("/A/a\\\"b'c.app" with administrator privileges)");
    // Without the added "./", rm would read a target that starts with a dash as options.
    QTest::newRow("relative, leading dash") << QStringLiteral("-rf x/Foo.app")
                                            << QStringLiteral(R"(do shell script "rm -rf " & quoted form of )"
                                                              R"("./-rf x/Foo.app" with administrator privileges)");
    // Only a dash at the very start needs the prefix, so an absolute path stays unchanged.
    QTest::newRow("dash inside a path") << QStringLiteral("/opt/-x/Foo.app")
                                        << QStringLiteral(R"(do shell script "rm -rf " & quoted form of )"
                                                          R"("/opt/-x/Foo.app" with administrator privileges)");
}

void TestPrivilegedRemoval::statement()
{
    QFETCH(QString, target);
    QFETCH(QString, statement);
    // The whole statement has to be one argument after -e; comparing the full list also catches an
    // extra or a split argument.
    QCOMPARE(removal_command(target), (QStringList{QStringLiteral("osascript"), QStringLiteral("-e"), statement}));
}

void TestPrivilegedRemoval::removes_exactly_the_target_data()
{
    // Paths are relative to a scratch folder; "%D" stands for that folder's absolute path. Every
    // decoy must survive, and no file "marker" may appear in the scratch folder.
    QTest::addColumn<QString>("target");
    // Decoys are mostly the names that rm would hit if a layer of quoting were lost: "My App.app"
    // without quotes, for instance, splits into "My" and "App.app".
    QTest::addColumn<QStringList>("decoys");
    QTest::addColumn<bool>("relative"); // pass the target relative to the working directory

    QTest::newRow("spaces") << QStringLiteral("My App.app") << QStringList{"My", "App.app"} << false;
    QTest::newRow("single quotes") << QStringLiteral("it's 'here'.app") << QStringList{"its here.app", "it"} << false;
    QTest::newRow("double quotes") << QStringLiteral(R"(say "hi".app)") << QStringList{"say hi.app", "say"} << false;
    // The first decoy, backslash\x.app, is what an unquoted shell word would leave of the target.
    // The second is the target with its double backslash collapsed into one, as happens when the
    // AppleScript layer is not escaped.
    QTest::newRow("backslashes") << QStringLiteral(R"(back\slash\\x\.app)")
                                 << QStringList{"backslash\\x.app", R"(back\slash\x\.app)"} << false;
    QTest::newRow("backslash before quote")
        << QStringLiteral(R"(a\"b.app)") << QStringList{R"(a"b.app)", R"(a\b.app)"} << false;
    QTest::newRow("dollar") << QStringLiteral("$HOME $1 ${X}.app") << QStringList{" .app", "$HOME"} << false;
    // The slashes of the scratch path are part of this name, so the target lies several folders
    // deep and its last component is "marker)". The decoy is the folder that directly holds it.
    QTest::newRow("command substitution") << QStringLiteral("$(touch %D/marker)") << QStringList{"$(touch %D"} << false;
    QTest::newRow("back quotes") << QStringLiteral("`touch %D/marker`.app") << QStringList{"`touch %D"} << false;
    QTest::newRow("semicolon") << QStringLiteral("x; touch marker; y.app") << QStringList{"x", "y.app"} << false;
    // Unquoted, the star would match every visible entry of the scratch folder, and "?.app" would
    // match a.app.
    QTest::newRow("glob") << QStringLiteral("* ?.app") << QStringList{"other.app", "a.app"} << false;
    QTest::newRow("newline") << QStringLiteral("line\nbreak.app") << QStringList{"line", "break.app"} << false;
    QTest::newRow("leading dash, relative") << QStringLiteral("-rf .app") << QStringList{"-rf", ".app"} << true;
    QTest::newRow("unicode") << QStringLiteral("Ünïcødé ✓.app") << QStringList{"Unicode.app"} << false;
}

void TestPrivilegedRemoval::removes_exactly_the_target()
{
    QFETCH(QString, target);
    QFETCH(QStringList, decoys);
    QFETCH(bool, relative);

    REQUIRE_STAND_INS({"osascript"});
    // This object has to live until the command has run, since the search path decides which
    // osascript is started.
    ScopedEnvironment stand_in_first;
    stand_in_first.prepend_to_path(test_requirements::stand_in_dir());

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString dir = scratch.path();
    // QString::replace changes the string in place, so it works on a copy; the relative case still
    // needs the target as the row gives it.
    const QString target_path = dir + QLatin1Char('/') + QString(target).replace(QStringLiteral("%D"), dir);
    make_bundle(target_path);
    QStringList decoy_paths;
    for (const QString& decoy : decoys) {
        decoy_paths.append(dir + QLatin1Char('/') + QString(decoy).replace(QStringLiteral("%D"), dir));
        // A "%D" decoy names a folder on the way to the target, which may already exist as a
        // directory and must not be written as a file.
        if (!QFileInfo::exists(decoy_paths.last()))
            write_file(decoy_paths.last(), "x");
    }

    // Declared outside the block so that the checks can read it after the working directory object
    // is gone. They use absolute paths and do not depend on the current folder.
    CommandResult result;
    {
        // The shell runs in the working directory, so a relative target and a relative
        // "marker" both land in the scratch folder.
        WorkingDirectory in_scratch(dir);
        result = run_command(removal_command(relative ? target : target_path));
    }
    // The exit code comes first so that a failed command shows its error text, not just a leftover
    // target.
    QVERIFY2(result.exit_code == 0, qPrintable(result.stderr));
    QVERIFY(!QFileInfo::exists(target_path));
    for (const QString& decoy : decoy_paths)
        QVERIFY2(QFileInfo::exists(decoy), qPrintable(decoy));
    QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/marker")));
}

void TestPrivilegedRemoval::reports_a_failed_removal()
{
    REQUIRE_STAND_INS({"osascript"});
    ScopedEnvironment stand_in_first;
    stand_in_first.prepend_to_path(test_requirements::stand_in_dir());

    // A directory without write permission keeps its entries, even for rm -rf. Root ignores the
    // permission, so the target is made unremovable by its name instead: rm refuses "." and "..".
    QTemporaryDir scratch;
    // The path ends in "..", so rm turns it down before it deletes anything.
    const QString target = scratch.path() + QStringLiteral("/..");
    const CommandResult result = run_command(removal_command(target));
    QCOMPARE(result.exit_code, 1);
    // Both prefixes are needed: "execution error: " shows that osascript reported the failure, and
    // "rm: " shows that the message of rm itself came through with it.
    QVERIFY2(result.stderr.contains(QStringLiteral("execution error: ")), qPrintable(result.stderr));
    QVERIFY2(result.stderr.contains(QStringLiteral("rm: ")), qPrintable(result.stderr));
    QVERIFY(QFileInfo::exists(scratch.path()));
}

QTEST_GUILESS_MAIN(TestPrivilegedRemoval)
#include "tst_privileged_removal.moc"
