#include "digest.h"
#include "format_error.h"
#include "payload_decoder.h"
#include "posix_file.h"
#include "xar_archive.h"
#include "xar_toc.h"
#include "xar_writer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <unistd.h>

using namespace mactools;

namespace {

QByteArray read_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

void write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

std::string drain(ByteSource& source)
{
    std::string out;
    std::uint8_t buffer[4096];
    for (std::size_t got; (got = source.read(buffer, sizeof buffer)) > 0;)
        out.append(reinterpret_cast<char*>(buffer), got);
    return out;
}

const QString kSample = QStringLiteral(MAC_MADE_DIR "/sample-product.pkg");

} // namespace

class XarTest : public QObject {
    Q_OBJECT

private slots:
    void reads_mac_made_product_archive()
    {
        const xar::Archive archive(kSample.toStdString());
        QStringList paths;
        for (const auto& file : archive.toc().files)
            paths << QString::fromStdString(file.path);
        QVERIFY(paths.contains("Distribution"));
        QVERIFY(paths.contains("Resources/en.lproj"));
        QVERIFY(paths.contains("base.pkg/Payload"));
        QCOMPARE(archive.toc().checksum_style, std::string("sha1"));
        QCOMPARE(archive.toc().checksum_offset, 0u);

        // Payload comes out as the opaque gzip'd cpio, checksums verified; its cpio
        // holds the three entries the package installs.
        const auto* payload = archive.find("base.pkg/Payload");
        QVERIFY(payload);
        const std::vector<std::uint8_t> bytes = archive.read_member(*payload, 1 << 20);
        QCOMPARE(bytes.size(), std::size_t(160));
        QCOMPARE(bytes[0], std::uint8_t(0x1f));
        MemorySource memory(bytes.data(), bytes.size());
        PayloadDecoder decoded(memory);
        const std::string cpio = drain(decoded);
        QVERIFY(cpio.find("./Applications/hello.txt") != std::string::npos);

        const auto* bom = archive.find("base.pkg/Bom");
        QVERIFY(bom);
        const std::vector<std::uint8_t> bom_bytes = archive.read_member(*bom, 1 << 20);
        const QByteArray expected = read_file(MAC_MADE_DIR "/sample-product-base.bom");
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(bom_bytes.data()), int(bom_bytes.size())), expected);
    }

    void rejects_damage_data()
    {
        QTest::addColumn<int>("offset_from_heap");   // -1: a byte of the stored TOC
        QTest::addColumn<QString>("expected");
        QTest::newRow("TOC checksum byte") << 0 << "TOC checksum mismatch";
        QTest::newRow("compressed TOC byte") << -1 << "";
        QTest::newRow("payload byte") << 5000 << "checksum mismatch";
    }

    void rejects_damage()
    {
        QFETCH(int, offset_from_heap);
        QFETCH(QString, expected);
        const xar::Archive intact(kSample.toStdString());
        QByteArray bytes = read_file(kSample);
        const auto* payload = intact.find("base.pkg/Payload");
        qint64 at = offset_from_heap < 0 ? 40 : qint64(intact.heap_offset()) + offset_from_heap;
        if (offset_from_heap == 5000)
            at = qint64(intact.heap_offset() + payload->data->offset + 20);
        bytes[at] = char(bytes[at] ^ 0x55);
        QTemporaryDir dir;
        const QString path = dir.filePath("damaged.pkg");
        write_bytes(path, bytes);
        try {
            const xar::Archive archive(path.toStdString());
            archive.verify_member(*archive.find("base.pkg/Payload"));
            QFAIL("damage went unnoticed");
        } catch (const FormatError& error) {
            QVERIFY2(QString(error.what()).contains(expected), error.what());
        }
    }

    void parses_signed_product_toc()
    {
        const QByteArray xml = read_file(MAC_MADE_DIR "/signed-product-toc.xml");
        const xar::Toc toc = xar::parse_toc(xml.constData(), std::size_t(xml.size()));
        QVERIFY(toc.has_signature);
        QVERIFY(toc.has_x_signature);
        QCOMPARE(toc.checksum_size, 20u);
        // Repeated <name> elements: the first counts, children get their parent's path.
        const xar::FileEntry* payload = toc.find("zoomus.pkg/Payload");
        QVERIFY(payload);
        QVERIFY(payload->data);
        QCOMPARE(payload->data->encoding, std::string("application/octet-stream"));
        QCOMPARE(payload->data->size, 181301879u);
        QCOMPARE(payload->data->offset, 366817u);
        const xar::FileEntry* bom = toc.find("zoomus.pkg/Bom");
        QVERIFY(bom);
        QCOMPARE(bom->data->encoding, std::string("application/x-gzip"));
        QCOMPARE(bom->data->archived_checksum, std::string("d8e7b2d410bb09e9ab6b09fbcf56c8100522c060"));
        QCOMPARE(*bom->mode, 0644u);
    }

    void refuses_malformed_toc_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::newRow("not xar") << QByteArray("<toc/>");
        QTest::newRow("no toc") << QByteArray("<xar></xar>");
        QTest::newRow("unclosed") << QByteArray("<xar><toc><file id=\"1\"><name>a</name>");
        QTest::newRow("nameless file") << QByteArray("<xar><toc><file id=\"1\"><type>file</type></file></toc></xar>");
        QTest::newRow("bad offset") << QByteArray(
            "<xar><toc><file id=\"1\"><name>a</name><data><offset>-5</offset></data></file></toc></xar>");
        QTest::newRow("huge offset") << QByteArray(
            "<xar><toc><file id=\"1\"><name>a</name><data><offset>99999999999999999999999</offset></data></file></toc></xar>");
        QTest::newRow("bad mode") << QByteArray("<xar><toc><file id=\"1\"><name>a</name><mode>0989</mode></file></toc></xar>");
        QByteArray deep = "<xar><toc>";
        for (int i = 0; i < xar::kMaxFileDepth + 2; ++i)
            deep += "<file><name>d</name>";
        QTest::newRow("nested too deeply") << deep;
    }

    void refuses_malformed_toc()
    {
        QFETCH(QByteArray, xml);
        QVERIFY_THROWS_EXCEPTION(FormatError, xar::parse_toc(xml.constData(), std::size_t(xml.size())));
    }

    void written_archive_reads_back()
    {
        QTemporaryDir dir;
        const std::string out_path = dir.filePath("out.xar").toStdString();
        const std::string blob_path = dir.filePath("blob").toStdString();
        const std::string blob = "raw payload bytes, stored as they are";
        write_file(blob_path, reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size(), 0644);
        UniqueFd blob_fd = open_for_reading(blob_path);

        std::vector<xar::MemberSource> members(2);
        members[0].name = "Bom";
        members[0].compress = true;
        members[0].bytes.assign(1000, 'b');
        members[1].name = "Payload & <more>";
        members[1].fd = blob_fd.get();
        members[1].file_path = blob_path;
        members[1].file_length = blob.size();
        members[1].file_sha1 = sha1_hex(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size());
        {
            UniqueFd out(::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
            xar::write_archive(out.get(), out_path, xar::format_creation_time(0), members);
        }
        const QByteArray bytes = read_file(QString::fromStdString(out_path));
        QCOMPARE(bytes.left(4), QByteArray("xar!"));
        QCOMPARE(bytes.mid(4, 4), QByteArray::fromHex("001c0001"));  // header 28, version 1
        QCOMPARE(bytes.mid(24, 4), QByteArray::fromHex("00000001"));  // SHA-1 TOC checksum

        const xar::Archive archive(out_path);
        QCOMPARE(archive.toc().creation_time, std::string("1970-01-01T00:00:00"));
        QCOMPARE(archive.toc().checksum_offset, 0u);
        QCOMPARE(archive.toc().files.size(), std::size_t(2));
        const auto* bom = archive.find("Bom");
        QCOMPARE(bom->data->encoding, std::string("application/x-gzip"));
        QVERIFY(bom->data->length < 1000);
        QCOMPARE(archive.read_member(*bom, 4096), members[0].bytes);
        const auto* payload = archive.find("Payload & <more>");
        QVERIFY(payload);
        QCOMPARE(payload->data->offset, 20u + bom->data->length);
        const auto back = archive.read_member(*payload, 4096);
        QCOMPARE(std::string(back.begin(), back.end()), blob);
    }

    void refuses_bad_headers_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<QByteArray>("replacement");
        QTest::newRow("magic") << 0 << QByteArray("rax!");
        QTest::newRow("header size too small") << 4 << QByteArray::fromHex("0010");
        QTest::newRow("version") << 6 << QByteArray::fromHex("0002");
        QTest::newRow("TOC length past the end") << 8 << QByteArray::fromHex("00000000ffffffff");
        QTest::newRow("TOC size huge") << 16 << QByteArray::fromHex("000000ffffffffff");
        QTest::newRow("TOC size wrong") << 16 << QByteArray::fromHex("0000000000000010");
        QTest::newRow("no checksum") << 24 << QByteArray::fromHex("00000000");
        QTest::newRow("checksum style differs") << 24 << QByteArray::fromHex("00000002");
        QTest::newRow("unknown algorithm") << 24 << QByteArray::fromHex("00000009");
    }

    void refuses_bad_headers()
    {
        QFETCH(int, offset);
        QFETCH(QByteArray, replacement);
        QByteArray bytes = read_file(kSample);
        bytes.replace(offset, replacement.size(), replacement);
        QTemporaryDir dir;
        const QString path = dir.filePath("bad.pkg");
        write_bytes(path, bytes);
        QVERIFY_THROWS_EXCEPTION(FormatError, xar::Archive(path.toStdString()));
    }
};

QTEST_GUILESS_MAIN(XarTest)
#include "tst_xar.moc"
