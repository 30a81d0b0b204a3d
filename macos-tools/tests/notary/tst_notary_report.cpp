// The report's escaping of text from the files: what the text report and the JSON log make of
// control characters and of bytes that are not UTF-8 (stray, overlong, surrogates, cut short).
#include "report_text.h"

#include <QTest>

#include <string>

namespace notary = mactools::notary;

class TestNotaryReport : public QObject {
    Q_OBJECT

private slots:
    void escapes_text_from_the_files_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("line"); // as the text report writes it
        QTest::addColumn<QByteArray>("json"); // as the JSON log writes it, quotes included

        QTest::newRow("plain") << QByteArray("App.app/Contents/MacOS/App") << QByteArray("App.app/Contents/MacOS/App")
                               << QByteArray("\"App.app/Contents/MacOS/App\"");
        QTest::newRow("valid UTF-8 kept") << QByteArray("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80")
                                          << QByteArray("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80")
                                          << QByteArray("\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"");
        QTest::newRow("line break, return, tab, escape")
            << QByteArray("a\nb\rc\td\x1b[2K") << QByteArray("a\\nb\\rc\\td\\x1b[2K")
            << QByteArray("\"a\\nb\\rc\\td\\u001b[2K\"");
        QTest::newRow("quote and backslash")
            << QByteArray("a\"b\\c") << QByteArray("a\"b\\c") << QByteArray("\"a\\\"b\\\\c\"");
        QTest::newRow("DEL and a C1 control")
            << QByteArray("a\x7f"
                          "b\xc2\x85"
                          "c")
            << QByteArray("a\\x7fb\\xc2\\x85c") << QByteArray("\"a\\u007fb\\u0085c\"");
        QTest::newRow("a Latin-1 byte") << QByteArray("caf\xe9") << QByteArray("caf\\xe9")
                                        << QByteArray("\"caf\\\\xe9\"");
        QTest::newRow("a stray continuation byte")
            << QByteArray("a\x80z") << QByteArray("a\\x80z") << QByteArray("\"a\\\\x80z\"");
        QTest::newRow("an overlong slash")
            << QByteArray("a\xc0\xaf") << QByteArray("a\\xc0\\xaf") << QByteArray("\"a\\\\xc0\\\\xaf\"");
        QTest::newRow("an overlong three-byte form")
            << QByteArray("\xe0\x80\xaf") << QByteArray("\\xe0\\x80\\xaf") << QByteArray("\"\\\\xe0\\\\x80\\\\xaf\"");
        QTest::newRow("a surrogate") << QByteArray("\xed\xa0\x80") << QByteArray("\\xed\\xa0\\x80")
                                     << QByteArray("\"\\\\xed\\\\xa0\\\\x80\"");
        QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << QByteArray("\\xf4\\x90\\x80\\x80")
                                       << QByteArray("\"\\\\xf4\\\\x90\\\\x80\\\\x80\"");
        QTest::newRow("cut short at the end")
            << QByteArray("ab\xe2\x82") << QByteArray("ab\\xe2\\x82") << QByteArray("\"ab\\\\xe2\\\\x82\"");
        QTest::newRow("a NUL") << QByteArray("a\0b", 3) << QByteArray("a\\x00b") << QByteArray("\"a\\u0000b\"");
    }

    void escapes_text_from_the_files()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, json);
        const std::string input(text.constData(), std::size_t(text.size()));
        QCOMPARE(QByteArray::fromStdString(notary::one_line(input)), line);
        const QByteArray written = QByteArray::fromStdString(notary::json_string(input));
        QCOMPARE(written, json);
        QCOMPARE(QString::fromUtf8(written).toUtf8(), written); // valid UTF-8, whatever went in
    }
};

QTEST_GUILESS_MAIN(TestNotaryReport)
#include "tst_notary_report.moc"
