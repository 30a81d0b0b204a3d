/*
 * Checks that ByteView reads big-endian numbers of 1, 2, 4 and 8 bytes and that ByteWriter
 * produces bytes which ByteView reads back unchanged. Data rows supply a width, an offset and
 * often a base, from which the tests build a Field; its name and position must turn up again in
 * the error text. Reads go to a sample of sixteen distinct bytes, and the writer tests fill
 * buffers of their own. Access outside the bytes, or at a width that does not fit, must throw
 * FormatError, and a refused write must leave the buffer as it was.
 */
#include "byte_view.h"
#include "byte_writer.h"
#include "format_error.h"

#include <QTest>

#include <cstdint>
#include <limits>
#include <vector>

using namespace mactools;

namespace {

// 01 02 03 ... 10: every byte differs, so a read from the wrong place or in the wrong
// order gives a different number.
std::vector<std::uint8_t> counting_bytes()
{
    std::vector<std::uint8_t> bytes(16);
    // The byte at index i is i + 1, so an expected value can be worked out from its position: two
    // bytes at index 5 are 06 07.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i + 1);
    return bytes;
}

// Picks the typed reader from the field's own width, so one table can cover all four. Results
// widen to 64 bits, which lets a single expected column serve them all.
std::uint64_t read_as_width(const ByteView& view, Field field, std::size_t base = 0)
{
    switch (field.width) {
    case 1: return view.u8(field, base);
    case 2: return view.u16(field, base);
    case 4: return view.u32(field, base);
    default: return view.u64(field, base);
    }
}

} // namespace

class TestByteLayout : public QObject {
    Q_OBJECT

private slots:
    void field_reads_are_big_endian_data();
    void field_reads_are_big_endian();
    void reads_past_the_end_name_the_field_data();
    void reads_past_the_end_name_the_field();
    void a_read_at_the_wrong_width_is_refused();
    void writer_round_trip_data();
    void writer_round_trip();
    void writer_refuses_what_would_corrupt_data();
    void writer_refuses_what_would_corrupt();
};

void TestByteLayout::field_reads_are_big_endian_data()
{
    QTest::addColumn<quint64>("width");
    QTest::addColumn<quint64>("offset");
    QTest::addColumn<quint64>("base");
    QTest::addColumn<quint64>("expected");
    QTest::newRow("u8") << quint64(1) << quint64(0) << quint64(0) << quint64(0x01);
    // Base 4 plus offset 1 is index 5, so the bytes are 06 07. Leaving out the base would give
    // 0x0203.
    QTest::newRow("u16 from a base") << quint64(2) << quint64(1) << quint64(4) << quint64(0x0607);
    QTest::newRow("u32") << quint64(4) << quint64(3) << quint64(0) << quint64(0x04050607);
    // Base 8 plus 8 bytes ends exactly at the size of 16, the last position where a u64 still
    // fits.
    QTest::newRow("u64 ending at the last byte")
        << quint64(8) << quint64(0) << quint64(8) << quint64(0x090A0B0C0D0E0F10ull);
}

void TestByteLayout::field_reads_are_big_endian()
{
    QFETCH(quint64, width);
    QFETCH(quint64, offset);
    QFETCH(quint64, base);
    QFETCH(quint64, expected);
    const std::vector<std::uint8_t> bytes = counting_bytes();
    const ByteView view(bytes.data(), bytes.size(), "sample");
    const Field field{"value", offset, width};
    QCOMPARE(read_as_width(view, field, base), expected);
    // read() takes the absolute offset and a width without a Field, and has to agree with the
    // typed reader.
    QCOMPARE(view.read(base + offset, width), expected);
}

void TestByteLayout::reads_past_the_end_name_the_field_data()
{
    QTest::addColumn<quint64>("width");
    QTest::addColumn<quint64>("offset");
    QTest::addColumn<quint64>("base");
    QTest::addColumn<QString>("message");
    QTest::newRow("u8 just past the end")
        << quint64(1) << quint64(16) << quint64(0) << "truncated sample: needs 1 bytes for value at offset 16, has 16";
    // The first byte exists but the second does not: 15 + 2 = 17 is past 16, so a check of the
    // starting offset alone would let this through.
    QTest::newRow("u16 straddling the end")
        << quint64(2) << quint64(15) << quint64(0) << "truncated sample: needs 2 bytes for value at offset 15, has 16";
    // The message gives the absolute position, 10 + 4 = 14, not the offset within the field's
    // base.
    QTest::newRow("u32 from a base") << quint64(4) << quint64(4) << quint64(10)
                                     << "truncated sample: needs 4 bytes for value at offset 14, has 16";
    // The base alone is past the end here, so an unsigned "size minus base" would wrap to a huge
    // number and seem to leave plenty of room.
    QTest::newRow("u64 from a base past the end")
        << quint64(8) << quint64(0) << quint64(17) << "truncated sample: needs 8 bytes for value at offset 17, has 16";
    // base + offset would wrap around to a small number inside the bytes.
    QTest::newRow("base that would wrap around")
        << quint64(4) << quint64(8) << quint64(std::numeric_limits<std::size_t>::max() - 3)
        << QString("truncated sample: needs 4 bytes for value at offset %1, has 16")
               .arg(std::numeric_limits<std::size_t>::max() - 3);
}

void TestByteLayout::reads_past_the_end_name_the_field()
{
    QFETCH(quint64, width);
    QFETCH(quint64, offset);
    QFETCH(quint64, base);
    QFETCH(QString, message);
    const std::vector<std::uint8_t> bytes = counting_bytes();
    const ByteView view(bytes.data(), bytes.size(), "sample");
    const Field field{"value", offset, width};
    try {
        read_as_width(view, field, base);
        // QFAIL records the failure and returns from the function, so the check after the catch is
        // not reached.
        QFAIL("the read past the end returned a value");
    } catch (const FormatError& error) {
        QCOMPARE(QString::fromStdString(error.what()), message);
    }
    // The raw bytes of the field are bounded the same way.
    QVERIFY_THROWS_EXCEPTION(FormatError, view.bytes(field, base));
}

void TestByteLayout::a_read_at_the_wrong_width_is_refused()
{
    const std::vector<std::uint8_t> bytes = counting_bytes();
    const ByteView view(bytes.data(), bytes.size(), "sample");
    try {
        // Sixteen bytes are there, so bounds cannot be the reason for refusal; only the mismatch
        // between the field's 2 bytes and the 4 of u32 can.
        view.u32(Field{"flags", 0, 2});
        QFAIL("a 2-byte field was read as 4 bytes");
    } catch (const FormatError& error) {
        QVERIFY2(QByteArray(error.what()).contains("flags in sample is 2 bytes wide, read as 4"), error.what());
    }
    // Slices are views of their own: offsets restart, bounds shrink.
    const ByteView tail = view.slice(12, 4, "tail");
    QCOMPARE(tail.u32(Field{"last", 0, 4}), 0x0D0E0F10u);
    QVERIFY_THROWS_EXCEPTION(FormatError, tail.u8(Field{"after", 4, 1}));
    QVERIFY_THROWS_EXCEPTION(FormatError, view.slice(12, 5, "too long"));
}

void TestByteLayout::writer_round_trip_data()
{
    QTest::addColumn<quint64>("width");
    QTest::addColumn<quint64>("value");
    QTest::newRow("u8 all ones") << quint64(1) << quint64(0xFF);
    QTest::newRow("u16") << quint64(2) << quint64(0xBEEF);
    // If the value passed through a signed 32-bit type, it would come back widened to
    // 0xFFFFFFFF80000001.
    QTest::newRow("u32 high bit set") << quint64(4) << quint64(0x80000001u);
    QTest::newRow("u64 all bytes differ") << quint64(8) << quint64(0x0102030405060708ull);
    QTest::newRow("u64 all ones") << quint64(8) << quint64(std::numeric_limits<std::uint64_t>::max());
}

void TestByteLayout::writer_round_trip()
{
    QFETCH(quint64, width);
    QFETCH(quint64, value);
    // Appended after one byte of padding, then put again into a field of its own at a base.
    std::vector<std::uint8_t> bytes;
    ByteWriter out(bytes);
    // The padding puts the appended value at offset 1, so wider numbers are written and read at an
    // unaligned position.
    out.u8(0xAA);
    switch (width) {
    case 1: out.u8(static_cast<std::uint8_t>(value)); break;
    case 2: out.u16(static_cast<std::uint16_t>(value)); break;
    case 4: out.u32(static_cast<std::uint32_t>(value)); break;
    default: out.u64(value);
    }
    QCOMPARE(out.position(), std::size_t(1 + width));
    const std::size_t base = out.position();
    // put() fills bytes that already exist and does not extend the buffer, so room is made first:
    // the field and one guard byte. With width 4 the value is at 1 to 4, the field at 5 to 8 and
    // the guard at 9.
    out.zeros(width + 1);
    const Field field{"value", 0, width};
    out.put(field, value, base);

    // Made after the last append, because a growing vector may move its storage and leave an
    // earlier view pointing at freed memory.
    const ByteView view(bytes.data(), bytes.size(), "written");
    QCOMPARE(view.u8(Field{"padding", 0, 1}), std::uint8_t(0xAA));
    QCOMPARE(read_as_width(view, Field{"appended", 1, width}), value);
    QCOMPARE(read_as_width(view, field, base), value);
    QCOMPARE(view.u8(Field{"byte after the field", width, 1}, base), std::uint8_t(0)); // put stays in its field
}

void TestByteLayout::writer_refuses_what_would_corrupt_data()
{
    QTest::addColumn<quint64>("width");
    QTest::addColumn<quint64>("offset");
    QTest::addColumn<quint64>("value");
    QTest::addColumn<QString>("message");
    // 0x10000 is one more than two bytes can hold. Dropping the high part would silently store 0.
    QTest::newRow("value wider than the field")
        << quint64(2) << quint64(0) << quint64(0x10000) << "version 65536 does not fit 2 bytes";
    // The offset is within the buffer but the end is not: 6 + 4 = 10, against 8 bytes.
    QTest::newRow("field past the bytes written")
        << quint64(4) << quint64(6) << quint64(1) << "version at offset 6 lies past the 8 bytes written";
    // Nine bytes would run past the buffer too, yet the expected message is the one about the
    // width.
    QTest::newRow("field wider than a number") << quint64(9) << quint64(0) << quint64(1) << "version is 9 bytes wide";
}

void TestByteLayout::writer_refuses_what_would_corrupt()
{
    QFETCH(quint64, width);
    QFETCH(quint64, offset);
    QFETCH(quint64, value);
    QFETCH(QString, message);
    // 0x55 occurs in none of the values put, so even a partly written field would show in the
    // final comparison.
    std::vector<std::uint8_t> bytes(8, 0x55);
    ByteWriter out(bytes);
    try {
        out.put(Field{"version", offset, width}, value);
        QFAIL("the writer put a value it cannot hold");
    } catch (const FormatError& error) {
        QVERIFY2(QString::fromStdString(error.what()).contains(message), error.what());
    }
    QCOMPARE(bytes, std::vector<std::uint8_t>(8, 0x55)); // nothing was written
}

QTEST_APPLESS_MAIN(TestByteLayout)
#include "tst_byte_layout.moc"
