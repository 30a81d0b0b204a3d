#include "tool_runner.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

class DittoTest : public QObject {
    Q_OBJECT

private slots:
    void copies_contents_with_modes_times_and_links()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath("Source App.app");
        make_awkward_tree(source);
        const QString destination = dir.filePath("deep/new/Copy.app");
        const ToolResult result = run_tool("ditto", {source, destination});
        QCOMPARE(result.exit_code, 0);
        QCOMPARE(result.err, QByteArray());
        QCOMPARE(describe_tree(destination), describe_tree(source));
        // Links stay links, hard links stay shared.
        const QString contents = destination + "/Applications/My \"Quoted\" $App\\.app/Contents";
        QVERIFY(QFileInfo(contents + "/link to run").isSymLink());
        struct stat a {}, b {};
        ::stat(QFile::encodeName(contents + "/MacOS/run").constData(), &a);
        ::stat(QFile::encodeName(contents + "/hard link").constData(), &b);
        QCOMPARE(a.st_ino, b.st_ino);
    }

    void merges_into_an_existing_folder()
    {
        QTemporaryDir dir;
        make_file(dir.filePath("src/new.txt"), "new");
        make_file(dir.filePath("src/both.txt"), "from source");
        make_file(dir.filePath("dst/old.txt"), "kept");
        make_file(dir.filePath("dst/both.txt"), "replaced");
        ::chmod(QFile::encodeName(dir.filePath("dst")).constData(), 0700);
        QCOMPARE(run_tool("ditto", {dir.filePath("src"), dir.filePath("dst")}).exit_code, 0);
        QCOMPARE(read_whole(dir.filePath("dst/old.txt")), QByteArray("kept"));
        QCOMPARE(read_whole(dir.filePath("dst/both.txt")), QByteArray("from source"));
        QCOMPARE(read_whole(dir.filePath("dst/new.txt")), QByteArray("new"));
        struct stat st {};
        ::stat(QFile::encodeName(dir.filePath("dst")).constData(), &st);
        QCOMPARE(st.st_mode & 07777, 0700u);   // an existing folder keeps its mode
    }

    void reports_problems_data()
    {
        QTest::addColumn<QString>("case_name");
        QTest::newRow("missing source") << "missing";
        QTest::newRow("file where a folder goes") << "conflict";
        QTest::newRow("too few arguments") << "usage";
    }

    void reports_problems()
    {
        QFETCH(QString, case_name);
        QTemporaryDir dir;
        QStringList args;
        if (case_name == "missing") {
            args = {dir.filePath("nothing here"), dir.filePath("dst")};
        } else if (case_name == "conflict") {
            QDir().mkpath(dir.filePath("src/sub"));
            make_file(dir.filePath("src/sub/f"), "x");
            make_file(dir.filePath("dst/sub"), "a file");
            args = {dir.filePath("src"), dir.filePath("dst")};
        } else {
            args = {dir.filePath("only one")};
        }
        const ToolResult result = run_tool("ditto", args);
        QVERIFY(result.exit_code != 0);
        QVERIFY(!result.err.isEmpty());
        if (case_name == "missing")
            QCOMPARE(result.err, "ditto: " + dir.filePath("nothing here").toUtf8() + ": No such file or directory\n");
    }
};

QTEST_GUILESS_MAIN(DittoTest)
#include "tst_ditto.moc"
