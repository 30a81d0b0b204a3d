// The digests xar checksums and receipts are made of, against published test vectors, fed whole,
// a byte at a time and through the stream wrappers.
#include "byte_stream.h"
#include "digest.h"
#include "format_error.h"

#include <QtTest>

#include <string>
#include <vector>

namespace {

std::string hex_of(const std::string& style, const std::string& text, std::size_t piece)
{
    mactools::Digest digest(style);
    for (std::size_t at = 0; at < text.size(); at += piece)
        digest.update(text.data() + at, std::min(piece, text.size() - at));
    return mactools::to_hex(digest.finish());
}

struct Collected : mactools::ByteSink {
    std::string bytes;
    void write(const std::uint8_t* data, std::size_t size) override
    {
        bytes.append(reinterpret_cast<const char*>(data), size);
    }
    void finish() override { }
};

const std::string kMillionA(1000000, 'a');

} // namespace

class TestDigest : public QObject {
    Q_OBJECT
private slots:
    void known_vectors_data();
    void known_vectors();
    void streams_hash_what_passes_through();
    void an_unknown_style_is_refused();
};

void TestDigest::known_vectors_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("hex");
    QTest::newRow("sha1 empty") << "sha1" << QByteArray() << 20 << "da39a3ee5e6b4b0d3255bfef95601890afd80709";
    QTest::newRow("sha1 abc") << "sha1" << QByteArray("abc") << 20 << "a9993e364706816aba3e25717850c26c9cd0d89d";
    QTest::newRow("sha1 a million a") << "sha1" << QByteArray::fromStdString(kMillionA) << 20
                                      << "34aa973cd4c4daa4f61eeb2bdbad27316534016f";
    QTest::newRow("md5 abc") << "md5" << QByteArray("abc") << 16 << "900150983cd24fb0d6963f7d28e17f72";
    QTest::newRow("sha256 abc") << "sha256" << QByteArray("abc") << 32
                                << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    QTest::newRow("sha512 abc") << "sha512" << QByteArray("abc") << 64
                                << "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836b"
                                   "a3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f";
}

void TestDigest::known_vectors()
{
    QFETCH(QString, style);
    QFETCH(QByteArray, text);
    QFETCH(int, size);
    QFETCH(QString, hex);
    const std::string bytes = text.toStdString();
    QVERIFY(mactools::Digest::is_supported(style.toStdString()));
    QCOMPARE(int(mactools::Digest(style.toStdString()).size()), size);
    QCOMPARE(QString::fromStdString(hex_of(style.toStdString(), bytes, bytes.size() + 1)), hex);
    QCOMPARE(QString::fromStdString(hex_of(style.toStdString(), bytes, 7)), hex);
    if (style == "sha1")
        QCOMPARE(QString::fromStdString(
                     mactools::sha1_hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())),
                 hex);
}

void TestDigest::streams_hash_what_passes_through()
{
    const std::string text = "The quick brown fox jumps over the lazy dog";
    Collected collected;
    mactools::DigestSink sink("sha1", &collected);
    sink.write(reinterpret_cast<const std::uint8_t*>(text.data()), 10);
    sink.write(reinterpret_cast<const std::uint8_t*>(text.data()) + 10, text.size() - 10);
    sink.finish();
    QCOMPARE(collected.bytes, text);
    QCOMPARE(sink.hex(), std::string("2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"));

    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    mactools::MemorySource memory(bytes.data(), bytes.size());
    mactools::DigestSource source("md5", memory);
    std::string read;
    std::uint8_t buffer[5];
    while (const std::size_t got = source.read(buffer, sizeof buffer))
        read.append(reinterpret_cast<const char*>(buffer), got);
    QCOMPARE(read, text);
    QCOMPARE(source.hex(), std::string("9e107d9d372bb6826bd81d3542a419d6"));
}

void TestDigest::an_unknown_style_is_refused()
{
    QVERIFY(!mactools::Digest::is_supported("sha3-256"));
    QVERIFY_THROWS_EXCEPTION(mactools::FormatError, mactools::Digest("sha3-256"));
}

QTEST_APPLESS_MAIN(TestDigest)
#include "tst_digest.moc"
