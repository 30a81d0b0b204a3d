#include "byte_stream.h"
#include "format_error.h"
#include "parallel_gzip.h"
#include "payload_decoder.h"
#include "pbzx_source.h"
#include "zlib_codec.h"

#include <QRandomGenerator>
#include <QTest>
#include <lzma.h>

using namespace mactools;

namespace {

std::vector<std::uint8_t> mixed_data(std::size_t size)
{
    // Text-like runs interleaved with random bytes, like a real payload.
    std::vector<std::uint8_t> data(size);
    QRandomGenerator random(42);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = (i / 5000) % 2 ? std::uint8_t(random.generate()) : std::uint8_t("lorem ipsum dolor "[i % 18]);
    return data;
}

std::vector<std::uint8_t> gzip(const std::vector<std::uint8_t>& data, unsigned threads, std::size_t block)
{
    VectorSink sink;
    ParallelGzipSink gz(sink, 6, threads, block);
    // Uneven write sizes cross block boundaries in every way.
    std::size_t at = 0, step = 1;
    while (at < data.size()) {
        const std::size_t n = std::min(step, data.size() - at);
        gz.write(data.data() + at, n);
        at += n;
        step = step * 3 + 1;
    }
    gz.finish();
    return sink.bytes;
}

std::vector<std::uint8_t> gunzip(const std::vector<std::uint8_t>& bytes)
{
    MemorySource source(bytes.data(), bytes.size());
    InflateSource inflate(source, InflateFraming::Gzip, "test");
    return read_all(inflate, 64u << 20, "test");
}

std::vector<std::uint8_t> xz(const std::vector<std::uint8_t>& data)
{
    std::vector<std::uint8_t> out(lzma_stream_buffer_bound(data.size()));
    std::size_t position = 0;
    if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, data.data(), data.size(), out.data(), &position,
                                out.size())
        != LZMA_OK)
        qFatal("xz encoding failed");
    out.resize(position);
    return out;
}

void put64(std::vector<std::uint8_t>& out, std::uint64_t v)
{
    for (int i = 7; i >= 0; --i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}

// A pbzx stream as Apple's tools write it: 16 MiB flags, then chunks, xz-compressed
// unless that would not shrink them.
std::vector<std::uint8_t> pbzx(const std::vector<std::vector<std::uint8_t>>& chunks, bool raw_last = false)
{
    std::vector<std::uint8_t> out = {'p', 'b', 'z', 'x'};
    put64(out, 1u << 24);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const bool raw = raw_last && i + 1 == chunks.size();
        const std::vector<std::uint8_t> stored = raw ? chunks[i] : xz(chunks[i]);
        put64(out, chunks[i].size());
        put64(out, stored.size());
        out.insert(out.end(), stored.begin(), stored.end());
    }
    return out;
}

std::vector<std::uint8_t> decode_payload(const std::vector<std::uint8_t>& bytes)
{
    MemorySource source(bytes.data(), bytes.size());
    PayloadDecoder decoder(source);
    return read_all(decoder, 64u << 20, "payload");
}

} // namespace

class CompressionTest : public QObject {
    Q_OBJECT

private slots:
    void gzip_round_trip_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("empty") << 0;
        QTest::newRow("one byte") << 1;
        QTest::newRow("a block less one") << 65535;
        QTest::newRow("exactly a block") << 65536;
        QTest::newRow("a block and one") << 65537;
        QTest::newRow("many blocks") << 1000003;
    }

    void gzip_round_trip()
    {
        QFETCH(int, size);
        const std::vector<std::uint8_t> data = mixed_data(std::size_t(size));
        const std::vector<std::uint8_t> one = gzip(data, 1, 65536);
        QCOMPARE(one[0], std::uint8_t(0x1f));
        QCOMPARE(one[1], std::uint8_t(0x8b));
        QCOMPARE(gunzip(one), data);
        // The thread count does not change a byte (reproducible packages).
        QCOMPARE(gzip(data, 3, 65536), one);
    }

    void gzip_is_one_member_as_small_as_serial_deflate()
    {
        const std::vector<std::uint8_t> data = mixed_data(3000000);
        const std::vector<std::uint8_t> parallel = gzip(data, 2, 128 * 1024);
        // One member: the trailer's size field is the whole input.
        const std::size_t n = parallel.size();
        const std::uint32_t isize
            = parallel[n - 4] | parallel[n - 3] << 8 | parallel[n - 2] << 16 | std::uint32_t(parallel[n - 1]) << 24;
        QCOMPARE(isize, std::uint32_t(data.size()));
        const std::vector<std::uint8_t> serial = zlib_compress(data.data(), data.size(), 6);
        QVERIFY2(double(parallel.size()) <= double(serial.size()) * 1.01,
                 qPrintable(QString("parallel %1 bytes, serial %2").arg(parallel.size()).arg(serial.size())));
    }

    void gzip_reader_takes_concatenated_members_and_padding()
    {
        const std::vector<std::uint8_t> a = mixed_data(1000), b = mixed_data(70000);
        std::vector<std::uint8_t> joined = gzip(a, 1, 65536);
        const std::vector<std::uint8_t> second = gzip(b, 1, 65536);
        joined.insert(joined.end(), second.begin(), second.end());
        joined.resize(joined.size() + 100, 0);
        std::vector<std::uint8_t> expected = a;
        expected.insert(expected.end(), b.begin(), b.end());
        QCOMPARE(gunzip(joined), expected);
        joined.push_back('x');
        QVERIFY_THROWS_EXCEPTION(FormatError, gunzip(joined));
    }

    void pbzx_decodes_xz_and_raw_chunks()
    {
        const std::vector<std::uint8_t> a = mixed_data(200000), b = mixed_data(70001);
        std::vector<std::uint8_t> expected = a;
        expected.insert(expected.end(), b.begin(), b.end());
        QCOMPARE(decode_payload(pbzx({a, b})), expected);
        QCOMPARE(decode_payload(pbzx({a, b}, true)), expected);
    }

    void pbzx_refuses_damage_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("truncated chunk") << "truncate";
        QTest::newRow("truncated chunk header") << "header";
        QTest::newRow("stated size too large") << "size_up";
        QTest::newRow("stated size too small") << "size_down";
        QTest::newRow("xz bytes flipped") << "flip";
        QTest::newRow("data after the xz stream") << "extra";
    }

    void pbzx_refuses_damage()
    {
        QFETCH(QString, damage);
        const std::vector<std::uint8_t> chunk = mixed_data(50000);
        std::vector<std::uint8_t> stream = pbzx({chunk});
        if (damage == "truncate")
            stream.resize(stream.size() - 10);
        else if (damage == "header")
            stream.insert(stream.end(), {0, 0, 0, 0});
        else if (damage == "size_up")
            stream[12 + 7] += 1;
        else if (damage == "size_down")
            stream[12 + 7] -= 1;
        else if (damage == "flip")
            stream[12 + 16 + 40] ^= 0xff;
        else {
            stream[12 + 15] += 4; // stored size covers four more bytes than the xz stream
            stream.insert(stream.end(), {1, 2, 3, 4});
        }
        QVERIFY_THROWS_EXCEPTION(FormatError, decode_payload(stream));
    }

    void payload_sniffing_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("plain cpio") << QByteArray("070707rest") << true;
        QTest::newRow("apple archive or anything else") << QByteArray("AA01xxxx") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void payload_sniffing()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, accepted);
        const std::vector<std::uint8_t> bytes(head.begin(), head.end());
        if (accepted)
            QCOMPARE(decode_payload(bytes), bytes);
        else
            QVERIFY_THROWS_EXCEPTION(FormatError, decode_payload(bytes));
    }
};

QTEST_GUILESS_MAIN(CompressionTest)
#include "tst_compression.moc"
