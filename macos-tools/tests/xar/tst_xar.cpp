#include "digest.h"
#include "format_error.h"
#include "hostile_xar.h"
#include "payload_decoder.h"
#include "posix_file.h"
#include "xar_archive.h"
#include "xar_toc.h"
#include "xar_writer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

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
        QTest::addColumn<int>("offset_from_heap"); // -1: a byte of the stored TOC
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
        // Both signatures: where their bytes are, and the chain of their KeyInfo, leaf first.
        QCOMPARE(toc.signatures.size(), std::size_t(2));
        const xar::SignatureRef& rsa = toc.signatures[0];
        const xar::SignatureRef& cms = toc.signatures[1];
        QCOMPARE(rsa.element + rsa.style, std::string("signatureRSA"));
        QCOMPARE(cms.element + cms.style, std::string("x-signatureCMS"));
        QCOMPARE(rsa.offset, 20u);
        QCOMPARE(rsa.size, 256u);
        QCOMPARE(cms.offset, 276u);
        QCOMPARE(cms.size, 9216u);
        QCOMPARE(rsa.certificates.size(), std::size_t(3));
        QVERIFY(rsa.certificates == cms.certificates);
        const QByteArray leaf(reinterpret_cast<const char*>(rsa.certificates[0].data()),
                              qsizetype(rsa.certificates[0].size()));
        QVERIFY(leaf.contains("Developer ID Installer: Zoom Video Communications"));
        QCOMPARE(leaf.size(), 0x5c9 + 4); // the DER length its header states, and no more
    }

    // Rewritten for signing, the Mac-made TOC keeps its files, moves every heap offset,
    // and carries both signature elements laid out as Apple lays them out.
    void rewrites_a_toc_for_signing()
    {
        const QByteArray xml = read_file(MAC_MADE_DIR "/signed-product-toc.xml");
        const xar::Toc before = xar::parse_toc(xml.constData(), std::size_t(xml.size()));
        xar::SignatureSlots layout;
        layout.rsa_size = 512;
        layout.cms_size = 4096;
        layout.certificates = {before.signatures[0].certificates[0], before.signatures[0].certificates[1]};
        const std::string rewritten = xar::rewrite_toc_for_signing(xml.toStdString(), layout,
                                                                   [](std::uint64_t offset) { return offset + 1000; });
        const xar::Toc after = xar::parse_toc(rewritten.data(), rewritten.size());

        QCOMPARE(after.files.size(), before.files.size());
        for (std::size_t i = 0; i < before.files.size(); ++i) {
            QCOMPARE(after.files[i].path, before.files[i].path);
            QCOMPARE(bool(after.files[i].data), bool(before.files[i].data));
            if (before.files[i].data)
                QCOMPARE(after.files[i].data->offset, before.files[i].data->offset + 1000);
        }
        QCOMPARE(after.signatures.size(), std::size_t(2));
        QCOMPARE(after.signatures[0].offset, 20u);
        QCOMPARE(after.signatures[0].size, 512u);
        QCOMPARE(after.signatures[1].offset, 532u);
        QCOMPARE(after.signatures[1].size, 4096u);
        QVERIFY(after.signatures[1].certificates == layout.certificates);
        QCOMPARE(after.checksum_offset, 0u);
        QCOMPARE(after.checksum_size, 20u);
        QCOMPARE(xar::toc_heap_ranges(rewritten).size(), xar::toc_heap_ranges(xml.toStdString()).size());

        const QString text = QString::fromStdString(rewritten);
        const qsizetype checksum = text.indexOf("<checksum"), rsa = text.indexOf("<signature style=\"RSA\">"),
                        cms = text.indexOf("<x-signature style=\"CMS\">"), file = text.indexOf("<file");
        QVERIFY(checksum >= 0 && checksum < rsa && rsa < cms && cms < file);
        QVERIFY(text.contains("<KeyInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"));
        QVERIFY(text.contains("<FinderCreateTime>")); // what the signer does not know is kept
        // Base64 in lines of 72, as in the Mac-made TOC.
        const qsizetype start = text.indexOf("<X509Certificate>") + int(strlen("<X509Certificate>"));
        QCOMPARE(text.indexOf('\n', start) - start, 72);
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
            "<xar><toc><file "
            "id=\"1\"><name>a</name><data><offset>99999999999999999999999</offset></data></file></toc></xar>");
        QTest::newRow("bad mode") << QByteArray(
            "<xar><toc><file id=\"1\"><name>a</name><mode>0989</mode></file></toc></xar>");
        QByteArray deep = "<xar><toc>";
        for (int i = 0; i < xar::kMaxFileDepth + 2; ++i)
            deep += "<file><name>d</name>";
        QTest::newRow("nested too deeply") << deep;
        const QByteArray certificate = "<X509Certificate>MIIB</X509Certificate>";
        QTest::newRow("too many certificates") << "<xar><toc><signature style=\"RSA\"><KeyInfo><X509Data>"
                + certificate.repeated(17) + "</X509Data></KeyInfo></signature></toc></xar>";
        QTest::newRow("certificate too long")
            << "<xar><toc><signature style=\"RSA\"><KeyInfo><X509Data><X509Certificate>"
                + QByteArray(int(xar::kMaxCertificateBase64) + 4, 'A')
                + "</X509Certificate></X509Data></KeyInfo></signature></toc></xar>";
        QTest::newRow("certificate not base64") << QByteArray(
            "<xar><toc><signature style=\"RSA\"><KeyInfo><X509Data><X509Certificate>M!!B</X509Certificate>"
            "</X509Data></KeyInfo></signature></toc></xar>");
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
        QCOMPARE(bytes.mid(4, 4), QByteArray::fromHex("001c0001")); // header 28, version 1
        QCOMPARE(bytes.mid(24, 4), QByteArray::fromHex("00000001")); // SHA-1 TOC checksum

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

    // productbuild's use: a member copied as another archive stores it, a file with no
    // <data>, and a member stored last in the heap but listed first in the TOC.
    void copies_stored_members_and_lists_by_toc_order()
    {
        QTemporaryDir dir;
        const std::string source_path = dir.filePath("source.xar").toStdString();
        const std::string out_path = dir.filePath("out.xar").toStdString();
        std::vector<xar::MemberSource> source_members(1);
        source_members[0].name = "Bom";
        source_members[0].compress = true;
        source_members[0].compression = xar::MemberCompression::bzip2;
        source_members[0].bytes.assign(500, 'x');
        {
            UniqueFd out(::open(source_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
            xar::write_archive(out.get(), source_path, xar::format_creation_time(0), source_members);
        }
        const xar::Archive source(source_path);
        const xar::FileEntry& source_bom = *source.find("Bom");

        std::vector<xar::MemberSource> members(4);
        members[0].name = "base.pkg";
        members[0].directory = true;
        members[0].mode = 0700;
        members[1].name = "base.pkg/Bom";
        members[1].fd = source.fd();
        members[1].file_path = source_path;
        members[1].file_offset = source.heap_offset() + source_bom.data->offset;
        members[1].stored = *source_bom.data;
        members[2].name = "base.pkg/Empty";
        members[2].without_data = true;
        members[3].name = "Distribution";
        members[3].compress = true;
        members[3].bytes.assign(300, 'd');
        members[3].toc_order = -1;
        {
            UniqueFd out(::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
            xar::write_archive(out.get(), out_path, xar::format_creation_time(0), members,
                               xar::TocStyle::product_archive);
        }

        const xar::Archive archive(out_path);
        const std::vector<xar::FileEntry>& files = archive.toc().files;
        QCOMPARE(files.size(), std::size_t(4));
        const std::vector<std::pair<std::string, std::uint64_t>> listed = {{files[0].path, files[0].id},
                                                                           {files[1].path, files[1].id},
                                                                           {files[2].path, files[2].id},
                                                                           {files[3].path, files[3].id}};
        const std::vector<std::pair<std::string, std::uint64_t>> expected
            = {{"Distribution", 4}, {"base.pkg", 1}, {"base.pkg/Bom", 2}, {"base.pkg/Empty", 3}};
        QCOMPARE(listed, expected);
        QCOMPARE(files[1].mode, std::optional<std::uint32_t>(0700));

        const xar::FileEntry& bom = files[2];
        QCOMPARE(bom.data->offset, 20u);
        QCOMPARE(bom.data->encoding, std::string("application/x-bzip2"));
        QCOMPARE(bom.data->archived_checksum, source_bom.data->archived_checksum);
        QCOMPARE(bom.data->extracted_checksum, source_bom.data->extracted_checksum);
        QCOMPARE(archive.read_member(bom, 4096), source_members[0].bytes);
        QVERIFY(!files[3].data);
        QCOMPARE(files[0].data->offset, 20u + bom.data->length);
        QCOMPARE(archive.read_member(files[0], 4096), members[3].bytes);
        QVERIFY(archive.toc_xml().find("<user>root</user>") != std::string::npos);
        QVERIFY(archive.toc_xml().find("<group>wheel</group>") != std::string::npos);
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

    // A header may claim any TOC size; the claim is held to the limits (and to the file's
    // length) before anything is allocated or read, so none of these costs memory.
    void refuses_oversized_tocs_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<qint64>("file_size");
        QTest::addColumn<QString>("expected");
        const std::uint64_t six_gb = 6'000'000'000ull;
        QTest::newRow("6 GB stored TOC in a sparse file")
            << hostile::xar_header(six_gb, 1 << 20) << qint64(six_gb + 4096)
            << "the TOC is stored in 6000000000 bytes, more than the 16 MiB a TOC may take";
        QTest::newRow("6 GB stored TOC in a short file")
            << hostile::xar_header(six_gb, 1 << 20) << qint64(4096) << "TOC length 6000000000 exceeds the file";
        QTest::newRow("TOC inflating to 6 GB")
            << hostile::xar_header(100, six_gb) << qint64(4096)
            << "the TOC inflates to 6000000000 bytes, more than the 32 MiB a TOC may take";
        QTest::newRow("stored TOC just over the limit")
            << hostile::xar_header((16u << 20) + 1, 1 << 20) << qint64(32 << 20) << "more than the 16 MiB";
    }

    void refuses_oversized_tocs()
    {
        QFETCH(QByteArray, header);
        QFETCH(qint64, file_size);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath("huge-toc.pkg");
        QVERIFY(hostile::write_sparse(path, header, file_size));
        try {
            const xar::Archive archive(path.toStdString());
            QFAIL("the TOC size went unchecked");
        } catch (const FormatError& error) {
            QVERIFY2(QString(error.what()).contains(expected), error.what());
        }
    }

    // Members, the TOC checksum and signatures each own their heap bytes: a TOC that points
    // several members at one blob (or at the checksum) is refused when the archive opens.
    void heap_ranges_data()
    {
        QTest::addColumn<QByteArray>("toc");
        QTest::addColumn<QString>("expected"); // empty: the archive opens
        const auto member = hostile::raw_member;
        QTest::newRow("two members, one blob") << member(1, "a", 20, 64)
                + member(2, "b", 20, 64) << "the heap bytes of member \"a\" and member \"b\" overlap (heap offset 20)";
        QTest::newRow("partly overlapping") << member(1, "a", 20, 40) + member(2, "b", 50, 34) << "overlap";
        QTest::newRow("member over the TOC checksum")
            << member(1, "a", 0, 30) << "the heap bytes of the TOC checksum and member \"a\" overlap";
        QTest::newRow("member over a signature")
            << QByteArray("<signature style=\"RSA\"><offset>20</offset><size>10</size></signature>")
                + member(1, "a", 25, 10)
            << "the heap bytes of the <signature> and member \"a\" overlap";
        QTest::newRow("member past the end") << member(1, "a", 20, 1000) << "lie outside the archive";
        QTest::newRow("adjacent members") << member(1, "a", 20, 32) + member(2, "b", 52, 32) << "";
        QTest::newRow("empty members at one offset") << member(1, "a", 20, 0) + member(2, "b", 20, 0) << "";
    }

    void heap_ranges()
    {
        QFETCH(QByteArray, toc);
        QFETCH(QString, expected);
        QByteArray heap;
        for (int i = 0; i < 64; ++i)
            heap += char('A' + i % 26);
        QTemporaryDir dir;
        const QString path = dir.filePath("ranges.xar");
        write_bytes(path, hostile::raw_xar(toc, heap));
        try {
            const xar::Archive archive(path.toStdString());
            QVERIFY2(expected.isEmpty(), "the archive opened");
            const auto* b = archive.find("b");
            QVERIFY(b);
            const auto bytes = archive.read_member(*b, 4096);
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())),
                     heap.mid(int(b->data->offset) - 20, int(b->data->length)));
        } catch (const FormatError& error) {
            QVERIFY2(!expected.isEmpty() && QString(error.what()).contains(expected), error.what());
        }
    }

    // Member paths are held to the path length limit, and all the entries and paths a TOC
    // turns into to the TOC's byte budget.
    void toc_limits_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("expected"); // empty: the TOC parses
        const QByteArray long_name(1000, 'n');
        QTest::newRow("path of 1024 bytes")
            << "<xar><toc><file><name>" + QByteArray(22, 'p') + "</name><file><name>" + long_name
                + "a</name></file>"
                  "</file></toc></xar>"
            << "";
        QTest::newRow("path of 1025 bytes")
            << "<xar><toc><file><name>" + QByteArray(23, 'p') + "</name><file><name>" + long_name
                + "a</name></file>"
                  "</file></toc></xar>"
            << "path longer than 1024 bytes: ppppppppppppppppppppppp";
        // 100,000 children of one folder with a 1,000-byte name: 100 MB of paths from a
        // TOC of a few megabytes.
        QByteArray wide = "<xar><toc><file><name>" + long_name + "</name>";
        for (int i = 0; i < 100000; ++i)
            wide += "<file><name>" + QByteArray::number(i) + "</name></file>";
        wide += "</file></toc></xar>";
        QTest::newRow("paths built from one long folder name")
            << wide << "the xar TOC describes more than 64 MiB of member entries and paths";
    }

    void toc_limits()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, expected);
        try {
            const xar::Toc toc = xar::parse_toc(xml.constData(), std::size_t(xml.size()));
            QVERIFY2(expected.isEmpty(), "the TOC parsed");
            QCOMPARE(toc.files.back().path.size(), std::size_t(1024));
        } catch (const LimitError& error) {
            QVERIFY2(!expected.isEmpty() && QString(error.what()).contains(expected), error.what());
        }
    }
};

QTEST_GUILESS_MAIN(XarTest)
#include "tst_xar.moc"
