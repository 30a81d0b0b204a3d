/*
 * Tests the cpio reader and writer against each other and against bytes laid out by hand.
 * write_archive turns a list of items into an odc archive in memory and read_archive turns bytes
 * back into items, so a round trip can be compared field by field. Damaged archives are mostly
 * built with header_with, which exposes the fields a row wants to break, and reading them must end
 * in FormatError. The newc input is assembled inside its own test, and the tests share no state.
 */
#include "byte_stream.h"
#include "cpio_reader.h"
#include "cpio_writer.h"
#include "format_error.h"

#include <QTest>
#include <sys/stat.h>

using namespace mactools;

namespace {

struct Item {
    cpio::Entry entry;
    std::string data;
};

// The entry size is always taken from the item's data, so the two cannot disagree here; a test
// that needs a wrong size drives OdcWriter itself.
std::vector<std::uint8_t> write_archive(const std::vector<Item>& items)
{
    VectorSink sink;
    cpio::OdcWriter writer(sink);
    for (const Item& item : items) {
        cpio::Entry entry = item.entry;
        entry.size = item.data.size();
        writer.add(entry);
        // A link's target travels in entry.link_target, so its item has empty data and nothing
        // follows add().
        if (!S_ISLNK(entry.mode))
            writer.write_data(reinterpret_cast<const std::uint8_t*>(item.data.data()), item.data.size());
    }
    writer.finish();
    return sink.bytes;
}

// Drains each entry's data before asking for the next entry. A FormatError from the reader passes
// straight to the caller, and the items read so far are dropped.
std::vector<Item> read_archive(const std::vector<std::uint8_t>& bytes)
{
    MemorySource source(bytes.data(), bytes.size());
    cpio::Reader reader(source);
    std::vector<Item> items;
    cpio::Entry entry;
    while (reader.next(entry)) {
        Item item{entry, {}};
        std::uint8_t buffer[7]; // small on purpose: data arrives in pieces
        // A result of 0 marks the end of the entry's data. The 12 bytes of "unicode name" need at
        // least two reads.
        for (std::size_t got; (got = reader.read_data(buffer, sizeof buffer)) > 0;)
            item.data.append(reinterpret_cast<char*>(buffer), got);
        items.push_back(item);
    }
    return items;
}

cpio::Entry make(const std::string& name, std::uint32_t mode, std::uint64_t ino = 1, std::uint32_t nlink = 1)
{
    cpio::Entry entry;
    entry.name = name;
    entry.mode = mode;
    entry.ino = ino;
    entry.nlink = nlink;
    entry.mtime = 1700000000;
    return entry;
}

// The fields have no separators, so callers must pass exactly 6, 11 and 6 characters: name_size
// then starts at offset 59, file_size at 65, and the header ends at 76. The caller appends the
// name and data.
std::string header_with(const std::string& name_size, const std::string& file_size, const std::string& mode = "100644")
{
    // magic dev ino mode uid gid nlink rdev mtime namesize filesize
    return std::string("070707") + "000000" + "000001" + mode + "000000" + "000000" + "000001" + "000000"
        + "00000000000" + name_size + file_size;
}

} // namespace

class CpioTest : public QObject {
    Q_OBJECT

private slots:
    void round_trip()
    {
        cpio::Entry link = make("./a b/link", S_IFLNK | 0755, 4);
        link.link_target = "../target with space";
        const std::vector<Item> items = {
            {make(".", S_IFDIR | 0755, 1), ""},
            {make("./a b", S_IFDIR | 0700, 2), ""},
            {make("./a b/caf\xc3\xa9 \"$x\" \\ 'q'\nline", S_IFREG | 0644, 3), "unicode name"},
            {link, ""},
            {make("./a b/first", S_IFREG | 0755, 5, 2), "shared"},
            {make("./a b/second", S_IFREG | 0755, 5, 2), "shared"},
            {make("./empty", S_IFREG | 0600, 6), ""},
            {make("./empty dir", S_IFDIR | 0755, 7), ""},
        };
        const std::vector<std::uint8_t> bytes = write_archive(items);
        // The odc header is 76 octal characters; the name size counts the NUL.
        QCOMPARE(std::string(bytes.begin(), bytes.begin() + 6), std::string("070707"));
        // The first entry is ".", and one character plus the NUL gives 2.
        QCOMPARE(std::string(bytes.begin() + 59, bytes.begin() + 65), std::string("000002"));
        const std::vector<Item> back = read_archive(bytes);
        // Equal counts also show that the trailer is not handed out as an entry.
        QCOMPARE(back.size(), items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            QCOMPARE(back[i].entry.name, items[i].entry.name);
            QCOMPARE(back[i].entry.mode, items[i].entry.mode);
            QCOMPARE(back[i].entry.ino, items[i].entry.ino);
            QCOMPARE(back[i].entry.nlink, items[i].entry.nlink);
            QCOMPARE(back[i].entry.mtime, items[i].entry.mtime);
            QCOMPARE(back[i].data, items[i].data);
        }
        QCOMPARE(back[3].entry.link_target, std::string("../target with space"));
        // write_archive set this size to 0 because the link's data is empty; the 20 is the length
        // of the target.
        QCOMPARE(back[3].entry.size, std::uint64_t(20));
    }

    void trailer_ends_the_archive_and_padding_is_ignored()
    {
        std::vector<std::uint8_t> bytes = write_archive({{make(".", S_IFDIR | 0755), ""}});
        // The trailer is a 76-character header plus the 11 bytes of its name, with no data behind
        // it; 11 is 13 in octal.
        const std::string trailer(bytes.end() - 76 - 11, bytes.end());
        QCOMPARE(trailer.substr(0, 6), std::string("070707"));
        QCOMPARE(trailer.substr(36, 6), std::string("000001")); // nlink 1
        QCOMPARE(trailer.substr(59, 6), std::string("000013")); // "TRAILER!!!" + NUL
        // Zeros are not a valid magic, so the reader has to stop at the trailer instead of looking
        // for another header.
        bytes.resize(bytes.size() + 400, 0);
        QCOMPARE(read_archive(bytes).size(), std::size_t(1));
    }

    void reads_newc()
    {
        // newc: hexadecimal fields, name and data padded to four bytes.
        auto hex8 = [](unsigned v) { return QString("%1").arg(v, 8, 16, QChar('0')).toStdString(); };
        auto entry = [&](const std::string& name, unsigned mode, const std::string& data) {
            std::string h = "070701" + hex8(7) + hex8(mode) + hex8(0) + hex8(0) + hex8(1) + hex8(1700000000)
                + hex8(unsigned(data.size())) + hex8(0) + hex8(0) + hex8(0) + hex8(0) + hex8(unsigned(name.size() + 1))
                + hex8(0) + name + '\0';
            // The magic and 13 fields of 8 digits make 110 bytes; "./file" with its NUL brings
            // that to 117, so 3 zeros follow. The outer % 4 adds nothing when the length is
            // already aligned.
            h.append((4 - h.size() % 4) % 4, '\0');
            h += data;
            h.append((4 - data.size() % 4) % 4, '\0');
            return h;
        };
        const std::string archive = entry("./file", 0100644, "hello") + entry("TRAILER!!!", 0, "");
        const std::vector<std::uint8_t> bytes(archive.begin(), archive.end());
        const std::vector<Item> items = read_archive(bytes);
        QCOMPARE(items.size(), std::size_t(1));
        QCOMPARE(items[0].entry.name, std::string("./file"));
        QCOMPARE(items[0].data, std::string("hello"));
    }

    void refuses_malformed_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("bad magic") << QByteArray("123456");
        QTest::newRow("truncated header") << QByteArray("070707000000");
        QTest::newRow("not octal") << QByteArray::fromStdString(header_with("00000x", "00000000000") + "a");
        QTest::newRow("name without NUL") << QByteArray::fromStdString(header_with("000002", "00000000000") + "ab");
        QTest::newRow("name size 0") << QByteArray::fromStdString(header_with("000000", "00000000000"));
        QTest::newRow("name size huge") << QByteArray::fromStdString(header_with("777777", "00000000000") + "a");
        // Octal 100 promises 64 bytes of data, but only 2 follow.
        QTest::newRow("data truncated") << QByteArray::fromStdString(header_with("000002", "00000000100") + "a" + '\0'
                                                                     + "xy");
        // The entry itself is complete; the input just ends where the next header should start.
        QTest::newRow("no trailer") << QByteArray::fromStdString(header_with("000002", "00000000000") + "a" + '\0');
        // Octal 10001 is 4097, and all 4097 bytes are present, so the target is not cut short.
        // Mode 120755 marks the entry as a link.
        QTest::newRow("symlink target huge") << QByteArray::fromStdString(header_with("000002", "00000010001", "120755")
                                                                          + "a" + '\0' + std::string(4097, 'x'));
    }

    void refuses_malformed()
    {
        QFETCH(QByteArray, bytes);
        const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
        QVERIFY_THROWS_EXCEPTION(FormatError, read_archive(data));
    }

    void writer_refuses_what_odc_cannot_hold()
    {
        VectorSink sink;
        cpio::OdcWriter writer(sink);
        cpio::Entry big = make("./big", S_IFREG | 0644);
        big.size = cpio::OdcWriter::kMaxFileSize + 1;
        QVERIFY_THROWS_EXCEPTION(FormatError, writer.add(big));
        // Octal 1000000 has seven digits, one more than the six of the odc inode field.
        cpio::Entry wide = make("./wide", S_IFREG | 0644, 01000000);
        QVERIFY_THROWS_EXCEPTION(FormatError, writer.add(wide));
        // The same writer is used on purpose: the two refused entries must not stop it from taking
        // a valid one.
        cpio::Entry small = make("./small", S_IFREG | 0644);
        small.size = 2;
        writer.add(small);
        // The entry declared 2 bytes, so a third would run into the place of the next header.
        QVERIFY_THROWS_EXCEPTION(FormatError, writer.write_data(reinterpret_cast<const std::uint8_t*>("abc"), 3));
    }
};

QTEST_GUILESS_MAIN(CpioTest)
#include "tst_cpio.moc"
