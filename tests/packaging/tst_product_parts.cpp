// The pieces of a product archive that need no tool: the requirements, the filled-in
// Distribution, the architectures read from Mach-O headers and the manifest's chunk checksums.

#include "distribution_document.h"
#include "macho_architectures.h"
#include "mdm_manifest.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray be32(quint32 value)
{
    QByteArray bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(char((value >> shift) & 0xff));
    return bytes;
}

QByteArray fat_header(const QList<quint32>& cpus, quint32 magic = 0xcafebabe)
{
    QByteArray header = be32(magic) + be32(quint32(cpus.size()));
    for (const quint32 cpu : cpus)
        header += be32(cpu) + be32(0) + be32(0x4000) + be32(0x10) + be32(14)
            + (magic == 0xcafebabf ? QByteArray(12, '\0') : QByteArray());
    return header;
}

} // namespace

class TestProductParts : public QObject {
    Q_OBJECT

private slots:
    void architectures_of_headers_data();
    void architectures_of_headers();
    void requirements_name_only_what_was_given();
    void distribution_gets_title_pages_and_reference();
    void distribution_without_its_element_is_refused();
    void chunk_checksums_data();
    void chunk_checksums();
};

void TestProductParts::architectures_of_headers_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QStringList>("architectures");
    QTest::newRow("thin x86_64") << QByteArray("\xcf\xfa\xed\xfe\x07\x00\x00\x01", 8) << QStringList{"x86_64"};
    QTest::newRow("thin arm64") << QByteArray("\xcf\xfa\xed\xfe\x0c\x00\x00\x01", 8) << QStringList{"arm64"};
    QTest::newRow("universal") << fat_header({0x01000007, 0x0100000c}) << QStringList{"x86_64", "arm64"};
    QTest::newRow("universal, 64-bit table") << fat_header({0x0100000c}, 0xcafebabf) << QStringList{"arm64"};
    QTest::newRow("table cut short") << fat_header({0x01000007, 0x0100000c}).left(8 + 20) << QStringList{"x86_64"};
    // A Java class begins with the same magic; its "count" is a class-file version.
    QTest::newRow("java class") << (be32(0xcafebabe) + be32(52)) << QStringList();
    QTest::newRow("shell script") << QByteArray("#!/bin/sh\necho\n") << QStringList();
    QTest::newRow("too short") << QByteArray("\xcf\xfa", 2) << QStringList();
}

void TestProductParts::architectures_of_headers()
{
    QFETCH(QByteArray, header);
    QFETCH(QStringList, architectures);
    QCOMPARE(macho_architectures(header), architectures);
}

void TestProductParts::requirements_name_only_what_was_given()
{
    QCOMPARE(requirements_plist(QString(), {}), QString());
    const QString both
        = requirements_plist(QStringLiteral("11.0"), {QStringLiteral("arm64"), QStringLiteral("x86_64")});
    QVERIFY2(both.contains(QStringLiteral("<key>arch</key>\n\t<array>\n\t\t<string>arm64</string>\n\t\t<string>x86_64"
                                          "</string>\n\t</array>")),
             qPrintable(both));
    QVERIFY2(both.contains(QStringLiteral("<key>os</key>\n\t<array>\n\t\t<string>11.0</string>")), qPrintable(both));
    QVERIFY(!requirements_plist(QStringLiteral("12.3"), {}).contains(QLatin1String("arch")));
}

void TestProductParts::distribution_gets_title_pages_and_reference()
{
    const QString synthesized
        = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<installer-gui-script minSpecVersion=\"1\">\n"
                         "    <pkg-ref id=\"com.x\"/>\n    <pkg-ref id=\"com.x\" version=\"1\" "
                         "onConclusion=\"none\">Hello.pkg</pkg-ref>\n"
                         "</installer-gui-script>\n");
    ProductOptions options;
    options.license = QStringLiteral("/p/LICENSE.TXT");
    options.background_dark = QStringLiteral("/p/dark.png");
    const QString filled = fill_in_distribution(synthesized, QStringLiteral("A <b> & \"c\""), chosen_resources(options),
                                                QStringLiteral("Hello.pkg"));
    QCOMPARE(filled,
             QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<installer-gui-script minSpecVersion=\"1\">\n"
                            "    <title>A &lt;b&gt; &amp; &quot;c&quot;</title>\n"
                            "    <license file=\"license.txt\" mime-type=\"text/plain\"/>\n"
                            "    <background-darkAqua file=\"background-darkAqua.png\" alignment=\"bottomleft\" "
                            "scaling=\"proportional\"/>\n"
                            "    <pkg-ref id=\"com.x\"/>\n"
                            "    <pkg-ref id=\"com.x\" version=\"1\" onConclusion=\"none\">#Hello.pkg</pkg-ref>\n"
                            "</installer-gui-script>\n"));
}

void TestProductParts::distribution_without_its_element_is_refused()
{
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, fill_in_distribution(QStringLiteral("<plist/>"), {}, {}, {}));
}

void TestProductParts::chunk_checksums_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("chunks");
    QTest::newRow("empty") << 0 << 1;
    QTest::newRow("less than a chunk") << 5 << 1;
    QTest::newRow("exactly two chunks") << 2048 << 2;
    QTest::newRow("two chunks and a byte") << 2049 << 3;
}

void TestProductParts::chunk_checksums()
{
    QFETCH(int, size);
    QFETCH(int, chunks);
    QTemporaryDir dir;
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i * 7);
    QFile file(dir.filePath(QStringLiteral("p.pkg")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    std::int64_t total = -1;
    const QStringList hashes = chunk_sha256s(file.fileName(), 1024, &total);
    QCOMPARE(total, std::int64_t(size));
    QCOMPARE(hashes.size(), chunks);
    for (int i = 0; i < chunks; ++i)
        QCOMPARE(hashes.at(i),
                 QString::fromLatin1(
                     QCryptographicHash::hash(bytes.mid(i * 1024, 1024), QCryptographicHash::Sha256).toHex()));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, chunk_sha256s(dir.filePath(QStringLiteral("gone")), 1024, nullptr));
}

QTEST_GUILESS_MAIN(TestProductParts)
#include "tst_product_parts.moc"
