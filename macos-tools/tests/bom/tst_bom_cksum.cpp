// The POSIX cksum CRC, whole and in pieces.

#include "cksum.h"

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

class TestCksum : public QObject {
    Q_OBJECT

private slots:
    void known_values_data();
    void known_values();
    void pieces_match_whole();
    void matches_system_cksum_data();
    void matches_system_cksum();
};

static QByteArray pattern(int length)
{
    QByteArray bytes(length, '\0');
    for (int i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>(i % 251);
    }
    return bytes;
}

void TestCksum::known_values_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<quint32>("expected");
    // Values printed by cksum(1); the 8-byte one is also what a Mac-made BOM holds for a PkgInfo file.
    QTest::newRow("empty") << QByteArray() << quint32(4294967295u);
    QTest::newRow("APPL????") << QByteArray("APPL????") << quint32(742937289u);
    QTest::newRow("hello.txt") << QByteArray("Hello, World!\n") << quint32(1051740612u);
    QTest::newRow("256 bytes, two length bytes") << QByteArray(256, 'a') << quint32(3916537103u);
    QTest::newRow("65536 bytes, three length bytes") << QByteArray(65536, 'a') << quint32(107332168u);
    QTest::newRow("1000 bytes of a pattern") << pattern(1000) << quint32(4196781846u);
}

void TestCksum::known_values()
{
    QFETCH(QByteArray, data);
    QFETCH(quint32, expected);
    QCOMPARE(mactools::bom::cksum(data.constData(), static_cast<std::size_t>(data.size())), expected);
}

void TestCksum::pieces_match_whole()
{
    const QByteArray data = pattern(5000);
    const std::uint32_t whole = mactools::bom::cksum(data.constData(), static_cast<std::size_t>(data.size()));
    for (int cut : {0, 1, 255, 256, 4999, 5000}) {
        mactools::bom::Cksum sum;
        sum.update(data.constData(), static_cast<std::size_t>(cut));
        sum.update(data.constData() + cut, static_cast<std::size_t>(data.size() - cut));
        QCOMPARE(sum.finish(), whole);
    }
}

void TestCksum::matches_system_cksum_data()
{
    // Around the sixteen-byte groups the CRC folds in at once, the 64 bytes from which it
    // multiplies without carries where the processor can, lengths of one to four bytes, and
    // the sizes of small files.
    QTest::addColumn<int>("length");
    for (int length : {1, 15, 16, 17, 31, 33, 63, 64, 65, 79, 80, 81, 1000, 1537, 4095, 70000, 1000003}) {
        QTest::addRow("%d bytes", length) << length;
    }
}

void TestCksum::matches_system_cksum()
{
    QFETCH(int, length);
    const QString tool = QStandardPaths::findExecutable("cksum");
    if (tool.isEmpty()) {
        QSKIP("cksum(1) not installed");
    }
    QByteArray data = pattern(length);
    for (int i = 0; i < length; i += 7) {
        data[i] = static_cast<char>(data[i] ^ (i >> 8)); // not only the 251-byte cycle
    }
    QProcess process;
    process.start(tool, {});
    process.write(data);
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished());
    const QByteArray printed = process.readAllStandardOutput().split(' ').value(0);
    QCOMPARE(QByteArray::number(mactools::bom::cksum(data.constData(), static_cast<std::size_t>(data.size()))),
             printed);
    // The same in uneven pieces.
    mactools::bom::Cksum sum;
    for (int at = 0, step = 1; at < length; at += step, step = step * 2 + 1) {
        sum.update(data.constData() + at, static_cast<std::size_t>(std::min(step, length - at)));
    }
    QCOMPARE(QByteArray::number(sum.finish()), printed);
}

QTEST_GUILESS_MAIN(TestCksum)
#include "tst_bom_cksum.moc"
