#include "byte_stream.h"
#include "bzip2_codec.h"
#include "format_error.h"
#include "gunzip_source.h"
#include "ordered_chunk_pipeline.h"
#include "parallel_deflate.h"
#include "payload_codecs.h"
#include "payload_decoder.h"
#include "pbzx_source.h"
#include "xz_source.h"
#include "zlib_codec.h"

#include <QRandomGenerator>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <lzma.h>
#include <memory>
#include <stdexcept>
#include <thread>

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

std::vector<std::uint8_t> deflate_parallel(const std::vector<std::uint8_t>& data, DeflateFraming framing,
                                           unsigned threads, std::size_t block)
{
    VectorSink sink;
    ParallelDeflateSink gz(sink, framing, 6, threads, block);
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

std::vector<std::uint8_t> gzip(const std::vector<std::uint8_t>& data, unsigned threads, std::size_t block)
{
    return deflate_parallel(data, DeflateFraming::Gzip, threads, block);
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

using Bytes = std::vector<std::uint8_t>;

Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes cut(const Bytes& bytes, std::size_t size)
{
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

Bytes zlib(const Bytes& data)
{
    return zlib_compress(data.data(), data.size(), 6);
}

Bytes bzip2(const Bytes& data)
{
    return bzip2_compress(data.data(), data.size());
}

// Legacy .lzma, which the xz reader also takes.
Bytes lzma_alone(const Bytes& data)
{
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_alone_encoder(&stream, &options) != LZMA_OK)
        qFatal("lzma encoding failed");
    Bytes out(lzma_stream_buffer_bound(data.size()) + 64);
    stream.next_in = data.data();
    stream.avail_in = data.size();
    stream.next_out = out.data();
    stream.avail_out = out.size();
    const lzma_ret ret = lzma_code(&stream, LZMA_FINISH);
    out.resize(stream.total_out);
    lzma_end(&stream);
    if (ret != LZMA_STREAM_END)
        qFatal("lzma encoding failed");
    return out;
}

// An xz stream whose block asks for a 4 GiB dictionary, more than a reader lets the decoder
// have: the LZMA2 filter's property byte raised to its largest value, the block header's
// CRC-32 made right again.
Bytes xz_needing_4_gib(const Bytes& data)
{
    Bytes out = xz(data);
    constexpr std::size_t kBlockHeader = 12;
    const std::size_t header_size = (std::size_t(out[kBlockHeader]) + 1) * 4;
    const auto header = out.begin() + kBlockHeader;
    const std::uint8_t lzma2_filter[2] = {0x21, 0x01};
    const auto filter = std::search(header, header + static_cast<std::ptrdiff_t>(header_size - 4),
                                    std::begin(lzma2_filter), std::end(lzma2_filter));
    if (filter == header + static_cast<std::ptrdiff_t>(header_size - 4))
        qFatal("no LZMA2 filter in the block header");
    filter[2] = 40;
    const std::uint32_t crc = lzma_crc32(&out[kBlockHeader], header_size - 4, 0);
    for (int i = 0; i < 4; ++i)
        out[kBlockHeader + header_size - 4 + std::size_t(i)] = std::uint8_t(crc >> (8 * i));
    return out;
}

enum class Codec { Zlib, Gzip, Bzip2, Xz, Pbzx };

// Hands out at most `step` bytes a read, so that every boundary of the input is met.
class TrickleSource : public ByteSource {
public:
    TrickleSource(const Bytes& bytes, std::size_t step) : bytes_(bytes), step_(step) { }
    std::size_t read(std::uint8_t* buffer, std::size_t size) override
    {
        const std::size_t n = std::min({size, step_, bytes_.size() - position_});
        std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        return n;
    }

private:
    const Bytes& bytes_;
    std::size_t step_;
    std::size_t position_ = 0;
};

// Everything `codec` decodes from `compressed`, fed `input_step` bytes and asked for
// `output_step` bytes at a time.
Bytes decode(Codec codec, const Bytes& compressed, std::size_t input_step, std::size_t output_step)
{
    TrickleSource source(compressed, input_step);
    std::unique_ptr<ByteSource> decoder;
    switch (codec) {
    case Codec::Zlib: decoder = std::make_unique<InflateSource>(source, InflateFraming::Zlib, "test"); break;
    case Codec::Gzip: decoder = std::make_unique<InflateSource>(source, InflateFraming::Gzip, "test"); break;
    case Codec::Bzip2: decoder = std::make_unique<Bzip2Source>(source, "test"); break;
    case Codec::Xz: decoder = std::make_unique<XzSource>(source, "test"); break;
    case Codec::Pbzx: decoder = std::make_unique<PbzxSource>(source); break;
    }
    Bytes out;
    Bytes buffer(output_step);
    while (const std::size_t got = decoder->read(buffer.data(), buffer.size()))
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
    return out;
}

// A coder that reverses each chunk after a pause that varies from chunk to chunk, so that later
// chunks often finish before earlier ones, and fails on one chunk if asked to.
class ReversingCoder : public ChunkCoder {
public:
    explicit ReversingCoder(int fail_at = -1) : fail_at_(fail_at) { }

    std::unique_ptr<PipelineChunk> new_chunk() override
    {
        ++made;
        return std::make_unique<PipelineChunk>();
    }
    void encode(unsigned, PipelineChunk& chunk) override
    {
        const int index = !chunk.input.empty() ? chunk.input.front() : -1;
        std::this_thread::sleep_for(std::chrono::microseconds(200 * ((index * 7) % 5)));
        if (fail_at_ >= 0 && index == fail_at_)
            throw FormatError("no room");
        std::reverse(chunk.input.begin(), chunk.input.end());
    }
    void deliver(PipelineChunk& chunk) override
    {
        std::reverse(chunk.input.begin(), chunk.input.end()); // back as it came
        delivered.insert(delivered.end(), chunk.input.begin(), chunk.input.end());
        sizes.push_back(int(chunk.input.size()));
        lasts.push_back(chunk.last);
    }

    std::vector<std::uint8_t> delivered;
    QList<int> sizes;
    QList<bool> lasts;
    std::atomic<int> made{0};

private:
    const int fail_at_;
};

// Bytes whose first byte in every chunk of `chunk` bytes is the chunk's number.
std::vector<std::uint8_t> numbered_chunks(std::size_t size, std::size_t chunk)
{
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = i % chunk == 0 ? std::uint8_t(i / chunk) : std::uint8_t(200 + i % 37);
    return data;
}

} // namespace

Q_DECLARE_METATYPE(Codec)
Q_DECLARE_METATYPE(DeflateFraming)

class CompressionTest : public QObject {
    Q_OBJECT

private slots:
    // Chunks come back whole and in input order whatever order the workers finish them in;
    // only the final chunk is marked last; no more chunks are made than may be in flight.
    void chunk_pipeline_keeps_the_order_data()
    {
        QTest::addColumn<int>("workers");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("always_final");
        QTest::addColumn<QList<int>>("sizes");
        const QList<int> ten(10, 100);
        QTest::newRow("one worker, whole chunks") << 1 << 1000 << true << ten;
        QTest::newRow("eight workers, whole chunks") << 8 << 1000 << false << ten;
        QTest::newRow("three workers, a short last chunk") << 3 << 1050 << false << (ten + QList<int>{50});
        QTest::newRow("empty stream, a final chunk always") << 4 << 0 << true << QList<int>{0};
        QTest::newRow("empty stream, no empty final chunk") << 4 << 0 << false << QList<int>{};
    }

    void chunk_pipeline_keeps_the_order()
    {
        QFETCH(int, workers);
        QFETCH(int, size);
        QFETCH(bool, always_final);
        QFETCH(QList<int>, sizes);
        constexpr std::size_t kChunk = 100, kInFlight = 3;
        const std::vector<std::uint8_t> data = numbered_chunks(std::size_t(size), kChunk);
        ReversingCoder coder;
        {
            OrderedChunkPipeline pipeline(coder, unsigned(workers), kChunk, kInFlight,
                                          always_final ? OrderedChunkPipeline::FinalChunk::Always
                                                       : OrderedChunkPipeline::FinalChunk::WhenNotEmpty,
                                          "the test stream");
            for (std::size_t at = 0, step = 1; at < data.size(); step = step * 2 + 1) {
                const std::size_t n = std::min(step, data.size() - at);
                pipeline.write(data.data() + at, n);
                at += n;
            }
            pipeline.finish();
            QCOMPARE(pipeline.total_in(), std::uint64_t(size));
        }
        QCOMPARE(coder.delivered, data);
        QCOMPARE(coder.sizes, sizes);
        QList<bool> lasts(sizes.size(), false);
        if (!lasts.isEmpty())
            lasts.back() = true;
        QCOMPARE(coder.lasts, lasts);
        QVERIFY2(coder.made <= int(kInFlight), qPrintable(QString("%1 chunks made").arg(int(coder.made))));
    }

    // A chunk the coder cannot code stops the stream with the coder's reason, after every chunk
    // before it was written.
    void chunk_pipeline_reports_a_failed_chunk()
    {
        constexpr std::size_t kChunk = 100;
        const std::vector<std::uint8_t> data = numbered_chunks(2000, kChunk);
        ReversingCoder coder(/*fail_at=*/6);
        OrderedChunkPipeline pipeline(coder, 4, kChunk, 4, OrderedChunkPipeline::FinalChunk::Always, "the test stream");
        try {
            pipeline.write(data.data(), data.size());
            pipeline.finish();
            QFAIL("the failed chunk was not reported");
        } catch (const FormatError& error) {
            QCOMPARE(QString(error.what()), QString("cannot compress the test stream: no room"));
        }
        QCOMPARE(coder.delivered, std::vector<std::uint8_t>(data.begin(), data.begin() + 6 * kChunk));
    }

    void parallel_deflate_round_trip_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<DeflateFraming>("framing");
        const std::pair<const char*, int> sizes[] = {{"empty", 0},
                                                     {"one byte", 1},
                                                     {"a block less one", 65535},
                                                     {"exactly a block", 65536},
                                                     {"a block and one", 65537},
                                                     {"many blocks", 1000003}};
        for (const auto& [name, size] : sizes) {
            QTest::addRow("gzip, %s", name) << size << DeflateFraming::Gzip;
            QTest::addRow("zlib, %s", name) << size << DeflateFraming::Zlib;
        }
    }

    void parallel_deflate_round_trip()
    {
        QFETCH(int, size);
        QFETCH(DeflateFraming, framing);
        const std::vector<std::uint8_t> data = mixed_data(std::size_t(size));
        const std::vector<std::uint8_t> one = deflate_parallel(data, framing, 1, 65536);
        if (framing == DeflateFraming::Gzip) {
            QCOMPARE(one[0], std::uint8_t(0x1f));
            QCOMPARE(one[1], std::uint8_t(0x8b));
            QCOMPARE(gunzip(one), data);
        } else {
            // Level 6 says "default" in the header, as zlib's own writer does; zlib checks the
            // Adler-32 of the joined chunks against the trailer.
            QCOMPARE(one[0], std::uint8_t(0x78));
            QCOMPARE(one[1], std::uint8_t(0x9c));
            QCOMPARE(zlib_decompress_exact(one.data(), one.size(), data.size(), "test"), data);
            MemorySource source(one.data(), one.size());
            InflateSource inflate(source, InflateFraming::Zlib, "test");
            QCOMPARE(read_all(inflate, 64u << 20, "test"), data);
        }
        // The thread count does not change a byte (reproducible packages).
        QCOMPARE(deflate_parallel(data, framing, 3, 65536), one);
        QCOMPARE(deflate_parallel(data, framing, 8, 65536), one);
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

    void decoders_read_their_streams_data()
    {
        QTest::addColumn<Codec>("codec");
        QTest::addColumn<Bytes>("compressed");
        QTest::addColumn<Bytes>("expected");
        const Bytes data = mixed_data(300000), more = mixed_data(70001), junk = {'j', 'u', 'n', 'k'};
        QTest::newRow("zlib") << Codec::Zlib << zlib(data) << data;
        QTest::newRow("zlib, an empty stream") << Codec::Zlib << zlib({}) << Bytes{};
        QTest::newRow("zlib, bytes after the stream left unread") << Codec::Zlib << joined({zlib(data), junk}) << data;
        QTest::newRow("gzip, two members and padding")
            << Codec::Gzip << joined({gzip(data, 1, 65536), gzip(more, 1, 65536), Bytes(3000, 0)})
            << joined({data, more});
        QTest::newRow("bzip2") << Codec::Bzip2 << bzip2(data) << data;
        QTest::newRow("bzip2, bytes after the stream left unread")
            << Codec::Bzip2 << joined({bzip2(data), junk}) << data;
        QTest::newRow("xz") << Codec::Xz << xz(data) << data;
        QTest::newRow("xz, bytes after the stream left unread") << Codec::Xz << joined({xz(data), junk}) << data;
        QTest::newRow("legacy lzma") << Codec::Xz << lzma_alone(data) << data;
        QTest::newRow("pbzx, xz and raw chunks") << Codec::Pbzx << pbzx({data, more}, true) << joined({data, more});
        QTest::newRow("pbzx, no chunks") << Codec::Pbzx << pbzx({}) << Bytes{};
    }

    void decoders_read_their_streams()
    {
        QFETCH(Codec, codec);
        QFETCH(Bytes, compressed);
        QFETCH(Bytes, expected);
        // Whole reads, and reads of a few bytes at a time in and out.
        QVERIFY(decode(codec, compressed, compressed.size() + 1, 1 << 20) == expected);
        QVERIFY(decode(codec, compressed, 7, 1 << 20) == expected);
        QVERIFY(decode(codec, compressed, 4096, 3) == expected);
    }

    void decoders_refuse_damage_data()
    {
        QTest::addColumn<Codec>("codec");
        QTest::addColumn<Bytes>("compressed");
        QTest::addColumn<QString>("message");
        const Bytes data = mixed_data(50000);
        const Bytes z = zlib(data), gz = gzip(data, 1, 65536), bz = bzip2(data), x = xz(data);
        Bytes flipped_z = z, flipped_bz = bz, flipped_x = x;
        for (Bytes* bytes : {&flipped_z, &flipped_bz, &flipped_x})
            for (std::size_t i = 40; i < 60; ++i)
                (*bytes)[i] ^= 0x55;
        QTest::newRow("zlib, cut short") << Codec::Zlib << cut(z, z.size() - 3) << "test: compressed data is truncated";
        QTest::newRow("zlib, damaged") << Codec::Zlib << flipped_z << "test: damaged compressed data (";
        QTest::newRow("gzip, cut short") << Codec::Gzip << cut(gz, gz.size() - 5)
                                         << "test: compressed data is truncated";
        QTest::newRow("gzip, data after the padding")
            << Codec::Gzip << joined({gz, Bytes(100, 0), Bytes{1}}) << "test: unexpected data after the gzip stream";
        QTest::newRow("bzip2, cut short") << Codec::Bzip2 << cut(bz, bz.size() - 3) << "test: bzip2 data is truncated";
        QTest::newRow("bzip2, damaged") << Codec::Bzip2 << flipped_bz << "test: bzip2 data is damaged";
        QTest::newRow("xz, cut short") << Codec::Xz << cut(x, x.size() - 3) << "test: xz data is truncated";
        QTest::newRow("xz, damaged") << Codec::Xz << flipped_x << "test: xz data is damaged";
        QTest::newRow("xz, more memory than allowed")
            << Codec::Xz << xz_needing_4_gib(data) << "test: xz data needs too much memory";

        // pbzx: the stream header is 12 bytes, a chunk header 16 (decoded size, stored size).
        const Bytes one = pbzx({data});
        Bytes short_stream = pbzx({data});
        short_stream.resize(short_stream.size() - 3);
        short_stream[12 + 15] -= 3; // the stored size ends with the shortened xz stream
        Bytes data_after = pbzx({data});
        data_after[12 + 15] += 4; // the stored size covers four more bytes than the xz stream
        data_after.insert(data_after.end(), {1, 2, 3, 4});
        Bytes larger_second = pbzx({data, data});
        larger_second[one.size() + 7] -= 1; // the second chunk's decoded size
        Bytes smaller_first = pbzx({data});
        smaller_first[12 + 7] += 1;
        Bytes hungry = pbzx({data});
        const Bytes hungry_xz = xz_needing_4_gib(data);
        std::copy(hungry_xz.begin(), hungry_xz.end(), hungry.begin() + 12 + 16);
        QTest::newRow("pbzx, an xz stream cut short in its chunk")
            << Codec::Pbzx << short_stream << "pbzx chunk 0: xz data is truncated";
        QTest::newRow("pbzx, input ends inside a chunk")
            << Codec::Pbzx << cut(one, one.size() - 10) << "pbzx chunk 0: truncated xz data";
        QTest::newRow("pbzx, data after the xz stream")
            << Codec::Pbzx << data_after << "pbzx chunk 0: data after the end of its xz stream";
        QTest::newRow("pbzx, decodes past its stated size")
            << Codec::Pbzx << larger_second << "pbzx chunk 1: decodes to";
        QTest::newRow("pbzx, decodes short of its stated size")
            << Codec::Pbzx << smaller_first << "pbzx chunk 0: decodes to 50000 bytes, not the stated 50001";
        QTest::newRow("pbzx, more memory than allowed")
            << Codec::Pbzx << hungry << "pbzx chunk 0: xz data needs more memory than allowed";
        QTest::newRow("pbzx, a chunk header cut short")
            << Codec::Pbzx << joined({one, Bytes(5, 0)}) << "pbzx chunk 1: truncated chunk header";
        QTest::newRow("pbzx, a raw chunk cut short")
            << Codec::Pbzx << cut(pbzx({data}, true), 12 + 16 + 100) << "pbzx chunk 0: truncated raw chunk";
    }

    void decoders_refuse_damage()
    {
        QFETCH(Codec, codec);
        QFETCH(Bytes, compressed);
        QFETCH(QString, message);
        const std::pair<std::size_t, std::size_t> steps[] = {{compressed.size() + 1, 1 << 20}, {5, 1 << 16}, {4096, 3}};
        for (const auto& [input_step, output_step] : steps) {
            try {
                decode(codec, compressed, input_step, output_step);
                QFAIL("damaged data was accepted");
            } catch (const FormatError& error) {
                QVERIFY2(QString(error.what()).startsWith(message), error.what());
            }
        }
    }

    // The payload's gzip reader hands out a stream's last bytes before it looks at what follows
    // (a reader that stops at the end of its cpio archive never hears of it); the zlib one
    // looks at once, and reports data that may not follow in place of those bytes.
    void gzip_readers_report_data_after_the_stream_when_they_always_have()
    {
        const Bytes data = mixed_data(1000);
        const Bytes stream = joined({gzip(data, 1, 65536), Bytes(10, 0), Bytes{'x'}});
        Bytes buffer(4096);
        {
            MemorySource source(stream.data(), stream.size());
            GunzipSource gunzip(source, "test");
            QCOMPARE(gunzip.read(buffer.data(), buffer.size()), data.size());
            QVERIFY_THROWS_EXCEPTION(FormatError, gunzip.read(buffer.data(), buffer.size()));
        }
        {
            MemorySource source(stream.data(), stream.size());
            InflateSource inflate(source, InflateFraming::Gzip, "test");
            QVERIFY_THROWS_EXCEPTION(FormatError, inflate.read(buffer.data(), buffer.size()));
        }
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

    // Each compression of the table is written by its own writer and read back by the
    // payload reader, which recognises and names it; what no row recognises is refused
    // with the names of them all.
    void payload_codecs_round_trip()
    {
        const Bytes data = mixed_data(300000);
        for (const PayloadCodec& codec : payload_codecs()) {
            QCOMPARE(&payload_codec(codec.name), &codec);
            for (const unsigned threads : {1u, 0u}) {
                VectorSink sink;
                const std::unique_ptr<ByteSink> writer = codec.writer(sink, 6, threads);
                writer->write(data.data(), data.size());
                writer->finish();
                MemorySource source(sink.bytes.data(), sink.bytes.size());
                PayloadDecoder decoder(source);
                QCOMPARE(decoder.format_name(), std::string(codec.name));
                QVERIFY2(read_all(decoder, 64u << 20, "payload") == data, codec.name);
            }
        }
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, payload_codec("zstd"));
        try {
            decode_payload({'A', 'A', '0', '1', 'x', 'x'});
            QFAIL("an unknown payload format was accepted");
        } catch (const FormatError& error) {
            QCOMPARE(std::string(error.what()),
                     std::string("unsupported payload format (neither gzip, pbzx nor cpio)"));
        }
    }
};

QTEST_GUILESS_MAIN(CompressionTest)
#include "tst_compression.moc"
