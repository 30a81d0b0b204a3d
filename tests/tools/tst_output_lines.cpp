/*
 * Compares two ways of splitting a tool's output into lines, and checks the argument lists built
 * for pkgutil queries. Both tests are driven by tables and work on plain values, so no program is
 * started. One splitter trims the text as a whole before it splits, while the other keeps every
 * piece.
 */
#include "output_lines.h"
#include "pkgutil_queries.h"

#include <QTest>

class TestOutputLines : public QObject {
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
    void pkgutil_argument_vectors_data();
    void pkgutil_argument_vectors();
};

void TestOutputLines::lines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected_lines");
    QTest::addColumn<QStringList>("expected_raw_lines");
    // The raw form has one piece more than there are line breaks, so even an empty text gives one
    // empty line.
    QTest::newRow("empty") << QString() << QStringList() << QStringList{QString()};
    // Trimming leaves nothing, hence no lines at all, while the two breaks give three raw pieces.
    QTest::newRow("blanks only") << QStringLiteral(" \n\t\n") << QStringList()
                                 << QStringList{QStringLiteral(" "), QStringLiteral("\t"), QString()};
    QTest::newRow("trailing break") << QStringLiteral("a\nb\n") << QStringList{QStringLiteral("a"), QStringLiteral("b")}
                                    << QStringList{QStringLiteral("a"), QStringLiteral("b"), QString()};
    QTest::newRow("inner empty line kept")
        << QStringLiteral("a\n\nb") << QStringList{QStringLiteral("a"), QString(), QStringLiteral("b")}
        << QStringList{QStringLiteral("a"), QString(), QStringLiteral("b")};
    // The text is trimmed as a whole, not line by line: it becomes "a", a break and "  b", so the
    // indent of the second line survives.
    QTest::newRow("only the ends trimmed")
        << QStringLiteral("  a\n  b  \n") << QStringList{QStringLiteral("a"), QStringLiteral("  b")}
        << QStringList{QStringLiteral("  a"), QStringLiteral("  b  "), QString()};
}

void TestOutputLines::lines()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected_lines);
    QFETCH(QStringList, expected_raw_lines);
    QCOMPARE(output_lines(text), expected_lines);
    QCOMPARE(raw_output_lines(text), expected_raw_lines);
}

void TestOutputLines::pkgutil_argument_vectors_data()
{
    // Blanks at both ends and both kinds of quote must arrive unchanged. The value is one element
    // of an argument list, so trimming or quoting it would name a different package.
    const QString odd = QStringLiteral(" My \"odd\" pkg's.pkg ");
    QTest::addColumn<QStringList>("argv");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("payload files") << pkgutil_query::payload_files(odd)
                                   << QStringList{QStringLiteral("pkgutil"), QStringLiteral("--payload-files"), odd};
    QTest::newRow("pkg info") << pkgutil_query::pkg_info(odd)
                              << QStringList{QStringLiteral("pkgutil"), QStringLiteral("--pkg-info"), odd};
    QTest::newRow("pkg info plist") << pkgutil_query::pkg_info_plist(odd)
                                    << QStringList{QStringLiteral("pkgutil"), QStringLiteral("--pkg-info-plist"), odd};
    QTest::newRow("bom") << pkgutil_query::bom(odd)
                         << QStringList{QStringLiteral("pkgutil"), QStringLiteral("--bom"), odd};
    QTest::newRow("pkgs") << pkgutil_query::pkgs() << QStringList{QStringLiteral("pkgutil"), QStringLiteral("--pkgs")};
    // A blank id is passed on as given, neither trimmed to nothing nor dropped.
    QTest::newRow("files of blank id") << pkgutil_query::files(QStringLiteral("  "))
                                       << QStringList{QStringLiteral("pkgutil"), QStringLiteral("--files"),
                                                      QStringLiteral("  ")};
}

// The calls under test are made while the table is filled, so only the comparison is left here.
void TestOutputLines::pkgutil_argument_vectors()
{
    QFETCH(QStringList, argv);
    QFETCH(QStringList, expected);
    QCOMPARE(argv, expected);
}

QTEST_GUILESS_MAIN(TestOutputLines)
#include "tst_output_lines.moc"
