// The check after pkgbuild: the staging tree against the package's payload listing, with the
// build's own filters counted apart from what went missing.

#include "payload_check.h"
#include "payload_filters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestPayloadCheck : public QObject {
    Q_OBJECT

private slots:
    void filters_leave_out_only_exact_names_data();
    void filters_leave_out_only_exact_names();
    void staged_paths_list_every_entry_without_following_links();
    void comparison_reports_missing_entries_data();
    void comparison_reports_missing_entries();
};

void TestPayloadCheck::filters_leave_out_only_exact_names_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("left_out");
    // What pkgbuild's unanchored defaults would also drop must stay.
    QTest::newRow("legit folder") << "./A.app/Contents/Resources/legit" << false;
    QTest::newRow("file in legit") << "./A.app/Contents/Resources/legit/a.txt" << false;
    QTest::newRow("digits.csv.gz") << "./A.app/Contents/Resources/digits.csv.gz" << false;
    QTest::newRow("chg") << "./A.app/chg" << false;
    QTest::newRow(".gitignore") << "./A.app/.gitignore" << false;
    QTest::newRow("CVSROOT") << "./A.app/CVSROOT" << false;
    QTest::newRow("x.DS_Store.txt") << "./A.app/x.DS_Store.txt" << false;
    QTest::newRow(".DS_Store folder contents stay") << "./A.app/.DS_Store/x" << false;
    // Exactly the named entries, and everything in the folders.
    QTest::newRow(".git") << "./A.app/.git" << true;
    QTest::newRow("in .git") << "./A.app/.git/objects/ab" << true;
    QTest::newRow(".hg") << "./A.app/Contents/.hg" << true;
    QTest::newRow(".svn") << "./.svn/entries" << true;
    QTest::newRow("CVS") << "./A.app/CVS/Root" << true;
    QTest::newRow(".DS_Store") << "./A.app/Contents/.DS_Store" << true;
}

void TestPayloadCheck::filters_leave_out_only_exact_names()
{
    QFETCH(QString, path);
    QFETCH(bool, left_out);
    QCOMPARE(left_out_by_filters(path), left_out);
}

void TestPayloadCheck::staged_paths_list_every_entry_without_following_links()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(QDir(root.path()).mkpath(QStringLiteral("Applications/A.app/.git")));
    QFile file(root.filePath(QStringLiteral("Applications/A.app/.hidden")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // A link to a folder is one entry: what lies behind it is not staged.
    QVERIFY(QFile::link(QStringLiteral("/usr"), root.filePath(QStringLiteral("Applications/A.app/usr"))));

    QCOMPARE(staged_payload_paths(root.path()),
             (QStringList{QStringLiteral("."), QStringLiteral("./Applications"), QStringLiteral("./Applications/A.app"),
                          QStringLiteral("./Applications/A.app/.git"), QStringLiteral("./Applications/A.app/.hidden"),
                          QStringLiteral("./Applications/A.app/usr")}));
}

void TestPayloadCheck::comparison_reports_missing_entries_data()
{
    QTest::addColumn<QStringList>("staged");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<bool>("warns");

    const QStringList staged = {".", "./A.app", "./A.app/.git", "./A.app/.git/HEAD", "./A.app/legit", "./A.app/keep"};
    QTest::newRow("all there")
        << staged << QStringList{".", "./A.app", "./A.app/legit", "./A.app/keep"}
        << QStringList{"Payload check: the package holds all 6 entries staged but the 2 left out on purpose "
                       "(version-control folders, .DS_Store)"}
        << false;
    QTest::newRow("legit lost")
        << staged << QStringList{".", "./A.app", "./A.app/keep"}
        << QStringList{"Payload check: 1 of 6 entries staged but the 2 left out on purpose (version-control "
                       "folders, .DS_Store) are NOT in the package; the first:",
                       "  missing: ./A.app/legit"}
        << true;
    QTest::newRow("a name with a line break")
        << QStringList{".", "./A.app", "./A.app/two\nlines"} << QStringList{".", "./A.app", "./A.app/two", "lines"}
        << QStringList{"Payload check: the package holds all 3 entries staged; 1 entry with a line break in its name "
                       "not checked"}
        << false;
    QStringList many = {"."};
    for (int i = 0; i < 4; ++i)
        many.append(QStringLiteral("./f%1").arg(i));
    QTest::newRow("more than shown")
        << many << QStringList{"."}
        << QStringList{"Payload check: 4 of 5 entries staged are NOT in the package; the first:", "  missing: ./f0",
                       "  missing: ./f1", "  ... and 2 more"}
        << true;
}

void TestPayloadCheck::comparison_reports_missing_entries()
{
    QFETCH(QStringList, staged);
    QFETCH(QStringList, listed);
    QFETCH(QStringList, log);
    QFETCH(bool, warns);
    const PayloadComparison comparison = compare_payload(staged, listed);
    QCOMPARE(payload_check_entries(comparison, 2), log);
    const QString note = payload_shortfall_note(comparison);
    QCOMPARE(note.contains(QLatin1String("WARNING: ")), warns);
    if (warns)
        QVERIFY2(note.contains(QStringLiteral("%1 ").arg(comparison.missing.size())), qPrintable(note));
}

QTEST_GUILESS_MAIN(TestPayloadCheck)
#include "tst_payload_check.moc"
