// The payload reader's gzip decoder (ISA-L): what zlib writes decodes to the same bytes,
// member after member, however the input arrives; damage is refused with a message.

#include "format_error.h"
#include "gunzip_source.h"

#include <QTest>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace mactools;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Mixed data: runs of text, counters and pseudo-random bytes, so that the deflate stream
// holds stored, fixed and dynamic blocks alike.
Bytes mixed(std::size_t size, unsigned start_value)
{
    Bytes out;
    out.reserve(size);
    // Unsigned arithmetic wraps, so a given `start_value` yields the same bytes on every run.
    std::uint32_t x = start_value * 2654435761u + 1;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        // One value of x decides both: the bits from 16 up pick the content, the bits from 8 up a
        // run of 1 to 5000 bytes.
        const unsigned kind = (x >> 16) % 3;
        const std::size_t run = 1 + (x >> 8) % 5000;
        for (std::size_t i = 0; i < run && out.size() < size; ++i) {
            if (kind == 0)
                out.push_back(static_cast<std::uint8_t>("the quick brown fox "[i % 20]));
            else if (kind == 1)
                out.push_back(static_cast<std::uint8_t>(i / 7));
            else
                out.push_back(static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24));
        }
    }
    return out;
}

// One gzip member written by zlib, with a file name in its header when `name` is set.
Bytes gzip_member(const Bytes& data, const char* name = nullptr)
{
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    if (deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // zlib keeps a pointer to this struct and reads it while writing the header, so it has to
    // outlive the `deflate` call.
    gz_header header{};
    if (name) {
        header.name = reinterpret_cast<Bytef*>(const_cast<char*>(name));
        deflateSetHeader(&stream, &header);
    }
    // Asked for after the header is set, so that the bound covers the name; the single `Z_FINISH`
    // call below relies on having room for everything.
    Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())) + 64);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return status == Z_STREAM_END ? out : Bytes{};
}

// Hands out at most `step` bytes a read, so that every boundary of the input is met.
class TrickleSource : public ByteSource {
public:
    // Only a reference is kept, so the bytes must outlive the source.
    TrickleSource(const Bytes& bytes, std::size_t step) : bytes_(bytes), step_(step) { }
    std::size_t read(std::uint8_t* buffer, std::size_t size) override
    {
        // `position_` never passes the size, so the subtraction cannot wrap; once all is handed
        // out n is 0, which marks the end.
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

// Decodes until a read returns 0. An error leaves as an exception, and the bytes decoded so far
// are dropped with it.
Bytes gunzip(const Bytes& compressed, std::size_t input_step, std::size_t output_step)
{
    TrickleSource source(compressed, input_step);
    GunzipSource gunzip(source, "test");
    Bytes out;
    std::vector<std::uint8_t> buffer(output_step);
    while (const std::size_t got = gunzip.read(buffer.data(), buffer.size()))
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
    return out;
}

Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

} // namespace

// Lets `addColumn` and `QFETCH` carry a `Bytes` value.
Q_DECLARE_METATYPE(Bytes)

class GunzipTest : public QObject {
    Q_OBJECT

private slots:
    void decodes_what_zlib_writes_data()
    {
        QTest::addColumn<Bytes>("compressed");
        QTest::addColumn<Bytes>("expected");
        // a is 3 MB, more than the 1 MB output buffer, so decoding it takes several reads.
        const Bytes a = mixed(3 << 20, 1), b = mixed(70000, 2);
        QTest::newRow("one member") << gzip_member(a) << a;
        QTest::newRow("a file name in the header") << gzip_member(b, "payload.cpio") << b;
        QTest::newRow("two members") << joined({gzip_member(a), gzip_member(b)}) << joined({a, b});
        QTest::newRow("an empty member between two")
            << joined({gzip_member(b), gzip_member({}), gzip_member(b)}) << joined({b, b});
        QTest::newRow("NUL padding after the last member") << joined({gzip_member(b), Bytes(3000, 0)}) << b;
        QTest::newRow("only an empty member") << gzip_member({}) << Bytes{};
    }

    void decodes_what_zlib_writes()
    {
        QFETCH(Bytes, compressed);
        QFETCH(Bytes, expected);
        QVERIFY(!compressed.empty());
        // Whole reads, and reads of a few bytes at a time in and out.
        QVERIFY(gunzip(compressed, compressed.size() + 1, 1 << 20) == expected);
        // Seven bytes are fewer than the ten-byte gzip header and the eight-byte trailer, so both
        // arrive in pieces.
        QVERIFY(gunzip(compressed, 7, 1 << 20) == expected);
        // With room for three bytes, decoding has to pause and resume in the middle of runs and
        // matches.
        QVERIFY(gunzip(compressed, 4096, 3) == expected);
    }

    void refuses_damage_data()
    {
        QTest::addColumn<Bytes>("compressed");
        QTest::addColumn<QString>("message");
        const Bytes data = mixed(200000, 3);
        const Bytes good = gzip_member(data);
        // A member ends with four bytes of CRC-32 and four of length. Cutting nine removes both
        // and the last byte of deflate data.
        Bytes truncated(good.begin(), good.end() - 9);
        Bytes wrong_crc = good;
        wrong_crc[wrong_crc.size() - 8] ^= 1;
        Bytes wrong_length = good;
        // The length is little-endian, so this flips a bit of its top byte: 200000 becomes
        // 16977216.
        wrong_length[wrong_length.size() - 1] ^= 1;
        Bytes damaged_block = good;
        // The header without a name takes bytes 0 to 9, so it stays valid and only deflate data is
        // overwritten.
        for (std::size_t i = 20; i < 60; ++i)
            damaged_block[i] = 0xff;
        QTest::newRow("cut short") << truncated << "test: compressed data is truncated";
        QTest::newRow("cut inside the header")
            << Bytes(good.begin(), good.begin() + 5) << "test: compressed data is truncated";
        QTest::newRow("wrong CRC-32") << wrong_crc << "test: damaged compressed data";
        QTest::newRow("wrong length") << wrong_length << "test: damaged compressed data";
        QTest::newRow("damaged deflate data") << damaged_block << "test: damaged compressed data";
        // Twelve bytes are enough for a whole fixed header, so the wrong magic bytes are what is
        // met, not a short input.
        QTest::newRow("not gzip after the first member")
            << joined({good, Bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'}})
            << "test: damaged compressed data";
        // Zeros alone after a member are accepted as padding; a nonzero byte behind them is not.
        QTest::newRow("data after the padding")
            << joined({good, Bytes(100, 0), Bytes{1}}) << "test: unexpected data after the gzip stream";
    }

    void refuses_damage()
    {
        QFETCH(Bytes, compressed);
        QFETCH(QString, message);
        // The message has to be the same whether the input comes whole or five bytes at a time.
        for (const std::size_t step : {compressed.size() + 1, std::size_t{5}}) {
            try {
                gunzip(compressed, step, 1 << 16);
                QFAIL("damaged data was accepted");
            } catch (const FormatError& error) {
                // Only the start is compared, so the message may go on with more detail.
                QVERIFY2(QString(error.what()).startsWith(message), error.what());
            }
        }
    }
};

QTEST_APPLESS_MAIN(GunzipTest)
#include "tst_gunzip.moc"
