// The chunked deflate behind the payload writer: the walker that finds where a deflate
// stream's last block begins and where it ends, chunks joined into one stream, and a few
// hundred MB compressed with different thread counts.

#include "deflate_chunk.h"
#include "deflate_stream_walker.h"
#include "digest.h"
#include "format_error.h"
#include "parallel_deflate.h"
#include "posix_file.h"
#include "zlib_codec.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTest>
#include <libdeflate.h>
#include <sched.h>
#include <zlib.h>

using namespace mactools;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Deterministic pseudo-random numbers (xorshift64*), fast enough for hundreds of MB.
class Random {
public:
    explicit Random(std::uint64_t start_value) : state_(start_value | 1) { }
    std::uint64_t next()
    {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

private:
    std::uint64_t state_;
};

enum class Kind { Text, Random, Zeros, Repetitive, SevenBitRandom, Letters };

// Appends `size` bytes of one kind of content.
void append_content(Bytes& out, Kind kind, std::size_t size, Random& random)
{
    static const char* const kWords[] = {"the ", "payload ",  "of ",   "a ",     "package ", "holds ", "files ",
                                         "and ", "folders\n", "with ", "modes ", "owners ",  "times; "};
    const std::size_t end = out.size() + size;
    switch (kind) {
    case Kind::Text:
        while (out.size() < end) {
            const char* word = kWords[random.below(std::size(kWords))];
            for (; *word && out.size() < end; ++word)
                out.push_back(static_cast<std::uint8_t>(*word));
        }
        break;
    case Kind::Random:
        while (out.size() < end) {
            const std::uint64_t word = random.next();
            for (int i = 0; i < 8 && out.size() < end; ++i)
                out.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
        }
        break;
    case Kind::SevenBitRandom:
        while (out.size() < end)
            out.push_back(static_cast<std::uint8_t>(random.next() >> 57));
        break;
    case Kind::Letters: // words of random letters, as in many small text files: long blocks of literals
        while (out.size() < end)
            out.push_back(random.below(7) == 0 ? ' ' : static_cast<std::uint8_t>('a' + random.below(26)));
        break;
    case Kind::Zeros: out.resize(end, 0); break;
    case Kind::Repetitive: {
        const std::uint8_t pattern[] = {'M', 'a', 'c', 'h', 0, 0, 0, 1, 0x7f, 'E', 'L', 'F', 2, 1, 1, 0};
        for (std::size_t i = 0; out.size() < end; ++i)
            out.push_back(pattern[i % sizeof pattern]);
        break;
    }
    }
}

// Bytes whose values are far from evenly spread (value n about half as often as n - 1), so
// that a Huffman code for them has codes longer than ten bits.
Bytes skewed(std::size_t size)
{
    Random random(3);
    Bytes out(size);
    for (auto& byte : out)
        byte = static_cast<std::uint8_t>(__builtin_ctzll(random.next() | (1ull << 40)));
    return out;
}

Bytes content(Kind kind, std::size_t size, std::uint64_t start_value = 7)
{
    Random random(start_value);
    Bytes out;
    out.reserve(size);
    append_content(out, kind, size, random);
    return out;
}

// Produces `total` bytes of mixed content piece by piece: runs of text, random bytes, zeros and
// a repeated pattern, each from a few bytes to a few MB long, so that chunks come out
// compressed, stored, and mixed.
class MixedStream {
public:
    MixedStream(std::uint64_t total, std::uint64_t start_value) : left_(total), random_(start_value) { }
    // The next piece, empty at the end.
    const Bytes& next()
    {
        piece_.clear();
        if (left_ == 0)
            return piece_;
        const std::size_t size = static_cast<std::size_t>(
            std::min<std::uint64_t>(left_, 1 + random_.below(random_.below(4) == 0 ? 3u << 20 : 200000)));
        append_content(piece_, static_cast<Kind>(random_.below(4)), size, random_);
        left_ -= size;
        return piece_;
    }

private:
    std::uint64_t left_;
    Random random_;
    Bytes piece_;
};

// A raw deflate stream of `data` made by zlib with the given level and strategy.
Bytes zlib_deflate(const Bytes& data, int level, int strategy)
{
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, strategy) != Z_OK)
        qFatal("deflateInit2 failed");
    Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())) + 16);
    stream.next_in = const_cast<std::uint8_t*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        qFatal("deflate did not finish");
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

Bytes libdeflate_deflate(const Bytes& data, int level)
{
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    Bytes out(libdeflate_deflate_compress_bound(compressor, data.size()));
    out.resize(libdeflate_deflate_compress(compressor, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(compressor);
    return out;
}

// zlib's own account of the same two positions, found by inflating block by block (Z_BLOCK
// stops after each block header and end-of-block code and says where in the last byte).
DeflateStreamEnds zlib_block_ends(const Bytes& stream_bytes)
{
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK)
        qFatal("inflateInit2 failed");
    Bytes out(1 << 16);
    stream.next_in = const_cast<std::uint8_t*>(stream_bytes.data());
    stream.avail_in = static_cast<uInt>(stream_bytes.size());
    DeflateStreamEnds ends;
    bool end_seen = false;
    for (;;) {
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        const int status = inflate(&stream, Z_BLOCK);
        const std::uint64_t position = std::uint64_t(stream.total_in) * 8 - (stream.data_type & 7);
        if (status == Z_STREAM_END) {
            if (!end_seen)
                ends.end_bit = position;
            break;
        }
        if (status != Z_OK && status != Z_BUF_ERROR)
            qFatal("zlib could not inflate the test stream");
        if ((stream.data_type & 128) && (stream.data_type & 64)) {
            ends.end_bit = position; // just past the final block
            end_seen = true;
        } else if (stream.data_type & 128) {
            ends.last_block_bit = position; // a block header starts here
        }
    }
    inflateEnd(&stream);
    return ends;
}

// The type (0 stored, 1 fixed, 2 dynamic) of the block whose header is at `bit`.
unsigned block_type(const Bytes& stream, std::uint64_t bit)
{
    unsigned type = 0;
    for (unsigned i = 0; i < 2; ++i) {
        const std::uint64_t at = bit + 1 + i;
        type |= ((stream[at / 8] >> (at % 8)) & 1u) << i;
    }
    return type;
}

Bytes inflate_raw(const Bytes& stream_bytes, std::size_t expected_size)
{
    Bytes out(expected_size + 1);
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK)
        qFatal("inflateInit2 failed");
    stream.next_in = const_cast<std::uint8_t*>(stream_bytes.data());
    stream.avail_in = static_cast<uInt>(stream_bytes.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    const bool consumed_all = stream.avail_in == 0;
    inflateEnd(&stream);
    if (status != Z_STREAM_END || !consumed_all)
        return {}; // the caller compares with the expected data, so this fails there
    return out;
}

// A ByteSink that only hashes, for comparing large outputs without keeping them.
class HashingSink : public ByteSink {
public:
    explicit HashingSink(ByteSink* next = nullptr) : digest_("sha256", next) { }
    void write(const std::uint8_t* data, std::size_t size) override
    {
        digest_.write(data, size);
        count_ += size;
    }
    std::string hex() { return digest_.hex(); }
    std::uint64_t count() const { return count_; }

private:
    DigestSink digest_;
    std::uint64_t count_ = 0;
};

} // namespace

Q_DECLARE_METATYPE(Bytes)

class DeflateChunksTest : public QObject {
    Q_OBJECT

private slots:
    void walker_agrees_with_zlib_data()
    {
        QTest::addColumn<Bytes>("stream");
        QTest::addColumn<int>("last_type");
        const Bytes text = content(Kind::Text, 300000);
        const Bytes random = content(Kind::Random, 200000);
        Bytes text_then_random = text;
        text_then_random.insert(text_then_random.end(), random.begin(), random.end());
        QTest::newRow("zlib, empty input") << zlib_deflate({}, 6, Z_DEFAULT_STRATEGY) << 1;
        QTest::newRow("zlib, fixed codes") << zlib_deflate(text, 6, Z_FIXED) << 1;
        QTest::newRow("zlib, dynamic blocks") << zlib_deflate(text, 6, Z_DEFAULT_STRATEGY) << 2;
        QTest::newRow("zlib, stored blocks") << zlib_deflate(text, 0, Z_DEFAULT_STRATEGY) << 0;
        QTest::newRow("zlib, text then a stored tail") << zlib_deflate(text_then_random, 6, Z_DEFAULT_STRATEGY) << 0;
        QTest::newRow("zlib, Huffman only (long codes)") << zlib_deflate(skewed(500000), 9, Z_HUFFMAN_ONLY) << 2;
        QTest::newRow("libdeflate level 1") << libdeflate_deflate(text, 1) << 2;
        QTest::newRow("libdeflate level 6") << libdeflate_deflate(text_then_random, 6) << 0;
        QTest::newRow("libdeflate level 12, zeros") << libdeflate_deflate(content(Kind::Zeros, 1 << 20), 12) << 2;
        QTest::newRow("libdeflate, a few bytes of text") << libdeflate_deflate(content(Kind::Text, 100), 6) << 2;
        QTest::newRow("libdeflate, a short run of zeros") << libdeflate_deflate(content(Kind::Zeros, 300), 6) << 1;
        // Blocks long enough to be walked from several places at once, in step with the
        // symbols or (codes of one length) never falling into step, and a mix of all kinds.
        const Bytes letters = content(Kind::Letters, 1 << 20);
        for (const int level : {1, 6, 9, 12})
            QTest::addRow("libdeflate level %d, letters", level) << libdeflate_deflate(letters, level) << 2;
        QTest::newRow("zlib, letters") << zlib_deflate(letters, 6, Z_DEFAULT_STRATEGY) << 2;
        QTest::newRow("zlib, letters with fixed codes") << zlib_deflate(letters, 6, Z_FIXED) << 1;
        QTest::newRow("libdeflate, seven-bit random bytes")
            << libdeflate_deflate(content(Kind::SevenBitRandom, 1 << 20), 6) << 2;
        QTest::newRow("libdeflate, text") << libdeflate_deflate(content(Kind::Text, 1 << 20), 6) << 2;
        for (const std::uint64_t start_value : {1u, 2u, 3u, 4u}) {
            MixedStream mixed(4u << 20, start_value);
            Bytes input;
            for (const Bytes* piece = &mixed.next(); !piece->empty(); piece = &mixed.next())
                input.insert(input.end(), piece->begin(), piece->end());
            const Bytes stream = libdeflate_deflate(input, 6);
            QTest::addRow("libdeflate, mixed content %d", int(start_value))
                << stream << int(block_type(stream, zlib_block_ends(stream).last_block_bit));
        }
    }

    void walker_agrees_with_zlib()
    {
        QFETCH(Bytes, stream);
        QFETCH(int, last_type);
        const DeflateStreamEnds expected = zlib_block_ends(stream);
        const DeflateStreamEnds found = find_deflate_stream_ends(stream.data(), stream.size());
        QCOMPARE(found.last_block_bit, expected.last_block_bit);
        QCOMPARE(found.end_bit, expected.end_bit);
        QCOMPARE(int(block_type(stream, found.last_block_bit)), last_type);
    }

    void walker_refuses_damage_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("cut short") << "truncate";
        QTest::newRow("reserved block type") << "type3";
        QTest::newRow("stored length and complement disagree") << "nlen";
        QTest::newRow("no final block") << "no_final";
    }

    void walker_refuses_damage()
    {
        QFETCH(QString, damage);
        Bytes stream = zlib_deflate(content(Kind::Text, 100000), 6, Z_DEFAULT_STRATEGY);
        if (damage == "truncate") {
            stream.resize(stream.size() / 2);
        } else if (damage == "type3") {
            stream[0] |= 6;
        } else if (damage == "nlen") {
            stream = {0x01, 0x03, 0x00, 0xfc, 0xf0, 'a', 'b', 'c'};
        } else {
            stream = {0x00, 0x03, 0x00, 0xfc, 0xff, 'a', 'b', 'c'};
        }
        QVERIFY_THROWS_EXCEPTION(FormatError, find_deflate_stream_ends(stream.data(), stream.size()));
    }

    // Every cut into the last bytes of a stream whose blocks are long leaves its end code
    // incomplete: refused, however the walk got there.
    void walker_refuses_a_stream_cut_near_its_end()
    {
        const Bytes whole = libdeflate_deflate(content(Kind::Letters, 1 << 20), 6);
        for (std::size_t cut = 1; cut <= 40; ++cut) {
            const Bytes stream(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(cut));
            QVERIFY_THROWS_EXCEPTION(FormatError, find_deflate_stream_ends(stream.data(), stream.size()));
        }
    }

    // Chunks that end in each kind of block (stored, fixed, dynamic), joined, make one stream
    // that inflates to the chunks' bytes.
    void joined_chunks_inflate_to_the_input_data()
    {
        QTest::addColumn<QList<int>>("kinds");
        QTest::addColumn<QList<int>>("sizes");
        QTest::addColumn<QList<int>>("last_block_types"); // of each chunk compressed alone
        QTest::newRow("text, random, zeros, repetitive")
            << QList<int>{int(Kind::Text), int(Kind::Random), int(Kind::Zeros), int(Kind::Repetitive)}
            << QList<int>{150000, 150000, 150000, 150000} << QList<int>{2, 0, 2, 2};
        QTest::newRow("short zeros, random, short zeros")
            << QList<int>{int(Kind::Zeros), int(Kind::Random), int(Kind::Zeros)} << QList<int>{300, 70000, 300}
            << QList<int>{1, 0, 1};
        QTest::newRow("one chunk") << QList<int>{int(Kind::Text)} << QList<int>{150000} << QList<int>{2};
    }

    void joined_chunks_inflate_to_the_input()
    {
        QFETCH(QList<int>, kinds);
        QFETCH(QList<int>, sizes);
        QFETCH(QList<int>, last_block_types);
        ChunkDeflater deflater(6);
        Bytes joined, expected, piece;
        for (qsizetype i = 0; i < kinds.size(); ++i) {
            const bool last = i + 1 == kinds.size();
            const Bytes chunk = content(Kind(kinds[i]), std::size_t(sizes[i]), std::uint64_t(i) + 1);
            deflater.deflate(chunk.data(), chunk.size(), true, piece);
            QCOMPARE(int(block_type(piece, find_deflate_stream_ends(piece.data(), piece.size()).last_block_bit)),
                     last_block_types[i]);
            deflater.deflate(chunk.data(), chunk.size(), last, piece);
            QVERIFY(piece.size() <= ChunkDeflater::output_bound(chunk.size()));
            if (!last) {
                // A joinable chunk: no final block, and it ends on a byte boundary, where an empty
                // final block (fixed codes) completes it.
                QVERIFY_THROWS_EXCEPTION(FormatError, find_deflate_stream_ends(piece.data(), piece.size()));
                Bytes alone = piece;
                alone.push_back(0x03);
                alone.push_back(0x00);
                QCOMPARE(inflate_raw(alone, chunk.size()), chunk);
            }
            joined.insert(joined.end(), piece.begin(), piece.end());
            expected.insert(expected.end(), chunk.begin(), chunk.end());
        }
        QCOMPARE(inflate_raw(joined, expected.size()), expected);
    }

    void chunk_forms_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("percent"); // the compressed size at most, 0: stored
        QTest::newRow("random: stored, not compressed twice") << int(Kind::Random) << 200000 << 0;
        QTest::newRow("random, one byte over a stored block") << int(Kind::Random) << 65536 << 0;
        QTest::newRow("one byte: cannot shrink") << int(Kind::Text) << 1 << 0;
        QTest::newRow("text: compressed") << int(Kind::Text) << 200000 << 50;
        QTest::newRow("random 7-bit values: compressed, Huffman codes save an eighth")
            << int(Kind::SevenBitRandom) << 200000 << 90;
    }

    // A chunk is stored when deflate cannot make it smaller (or its bytes are spread too evenly
    // for that), in blocks of at most 65535 bytes, each with its five header bytes.
    void chunk_forms()
    {
        QFETCH(int, kind);
        QFETCH(int, size);
        QFETCH(int, percent);
        const Bytes chunk = content(Kind(kind), std::size_t(size));
        ChunkDeflater deflater(6);
        Bytes out;
        deflater.deflate(chunk.data(), chunk.size(), true, out);
        const std::size_t stored_size = chunk.size() + 5 * ((chunk.size() + 65534) / 65535);
        if (percent == 0) {
            QCOMPARE(out.size(), stored_size);
            QCOMPARE(out[0], std::uint8_t(chunk.size() <= 65535 ? 1 : 0));
        } else {
            QVERIFY2(out.size() * 100 <= chunk.size() * std::size_t(percent), qPrintable(QString::number(out.size())));
        }
        QCOMPARE(inflate_raw(out, chunk.size()), chunk);
    }

    void empty_last_chunk_is_an_empty_final_block()
    {
        ChunkDeflater deflater(6);
        Bytes out;
        deflater.deflate(nullptr, 0, true, out);
        QCOMPARE(out, (Bytes{0x03, 0x00}));
    }

    // A process held to some processors (taskset, a container's CPU set) starts one worker for
    // each of those, not one for each processor of the machine.
    void workers_follow_the_processors_allowed()
    {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        QCOMPARE(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
        std::vector<int> cpus;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &allowed))
                cpus.push_back(cpu);
        QCOMPARE(ParallelGzipSink::default_threads(), std::min<unsigned>(unsigned(cpus.size()), 16u));
        for (const std::size_t count : {std::size_t(1), std::size_t(2)}) {
            if (count > cpus.size())
                break;
            cpu_set_t fewer;
            CPU_ZERO(&fewer);
            for (std::size_t i = 0; i < count; ++i)
                CPU_SET(cpus[i], &fewer);
            QCOMPARE(::sched_setaffinity(0, sizeof fewer, &fewer), 0);
            const unsigned threads = ParallelGzipSink::default_threads();
            QCOMPARE(::sched_setaffinity(0, sizeof allowed, &allowed), 0);
            QCOMPARE(threads, unsigned(count));
        }
    }

    // A few hundred MB of mixed content with 1, 2 and 8 workers: the same bytes each time,
    // one gzip member that GNU gzip and zlib both inflate to the input.
    void large_mixed_input_is_the_same_for_any_thread_count()
    {
        constexpr std::uint64_t kTotal = 320ull << 20;
        constexpr std::uint64_t kSeed = 20240;
        std::string input_digest;
        {
            HashingSink input;
            MixedStream stream(kTotal, kSeed);
            for (const Bytes* piece = &stream.next(); !piece->empty(); piece = &stream.next())
                input.write(piece->data(), piece->size());
            input_digest = input.hex();
        }

        QTemporaryFile file;
        QVERIFY(file.open());
        std::string first_output;
        for (unsigned threads : {1u, 2u, 8u}) {
            // The single-thread output goes to a file for the readers; the others are only hashed.
            FdSink to_file(file.handle(), file.fileName().toStdString());
            HashingSink output(threads == 1 ? &to_file : nullptr);
            ParallelGzipSink gzip(output, 6, threads);
            MixedStream stream(kTotal, kSeed);
            for (const Bytes* piece = &stream.next(); !piece->empty(); piece = &stream.next())
                gzip.write(piece->data(), piece->size());
            gzip.finish();
            QVERIFY(output.count() < kTotal);
            if (threads == 1)
                first_output = output.hex();
            else
                QCOMPARE(output.hex(), first_output);
        }
        file.flush();

        {
            UniqueFd fd = open_for_reading(file.fileName().toStdString());
            FileRangeSource compressed(fd.get(), 0, file_size(fd.get(), "payload"), "payload");
            InflateSource inflate(compressed, InflateFraming::Gzip, "payload");
            HashingSink inflated;
            Bytes buffer(1 << 20);
            while (const std::size_t got = inflate.read(buffer.data(), buffer.size()))
                inflated.write(buffer.data(), got);
            QCOMPARE(inflated.count(), kTotal);
            QCOMPARE(inflated.hex(), input_digest);
        }

        const QString gzip_tool = QStandardPaths::findExecutable("gzip");
        QVERIFY2(!gzip_tool.isEmpty(), "GNU gzip is needed as an independent reader");
        QProcess gunzip;
        gunzip.start(gzip_tool, {"-dc", file.fileName()});
        QVERIFY(gunzip.waitForStarted());
        HashingSink inflated;
        for (;;) {
            const QByteArray got = gunzip.readAllStandardOutput();
            if (!got.isEmpty())
                inflated.write(reinterpret_cast<const std::uint8_t*>(got.constData()), std::size_t(got.size()));
            else if (gunzip.state() == QProcess::NotRunning)
                break;
            else
                gunzip.waitForReadyRead(1000);
        }
        QCOMPARE(gunzip.exitStatus(), QProcess::NormalExit);
        QCOMPARE(gunzip.exitCode(), 0);
        QCOMPARE(inflated.count(), kTotal);
        QCOMPARE(inflated.hex(), input_digest);
    }
};

QTEST_GUILESS_MAIN(DeflateChunksTest)
#include "tst_deflate_chunks.moc"
