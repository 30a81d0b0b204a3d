// Reading BOM files: Mac-made fixtures, and damaged files that must fail with a message.

#include "bom.h"
#include "bom_bytes.h"
#include "bom_test_entries.h"
#include "deep_tree_entries.h"
#include "hostile_inputs.h"

#include <QFile>
#include <QTemporaryFile>
#include <QTest>

#include <memory>

using namespace bomtest;

class TestBomRead : public QObject {
    Q_OBJECT

private slots:
    void fixture_listing_data();
    void fixture_listing();
    void fixture_records_data();
    void fixture_records();
    void malformed_data();
    void malformed();
    void limits_data();
    void limits();
    void budget_spans_several_files();
    void a_file_reads_as_memory_does_data();
    void a_file_reads_as_memory_does();
    void a_file_cut_short_while_it_is_read();
};

Q_DECLARE_METATYPE(mactools::ResourceLimits)

static QByteArray load(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        qFatal("cannot open %s", qPrintable(path));
    }
    return f.readAll();
}

static QString mac_made(const QString& name)
{
    return QStringLiteral(MACOS_TOOLS_TEST_DATA "/mac-made/") + name;
}

// The bytes in a file of their own, kept open.
static std::unique_ptr<QTemporaryFile> in_a_file(const QByteArray& bytes)
{
    auto file = std::make_unique<QTemporaryFile>();
    if (!file->open() || file->write(bytes) != bytes.size() || !file->flush())
        qFatal("cannot write a temporary file");
    return file;
}

// Every entry of a Bom in a file, read a piece at a time through a cache of `cache_bytes`.
static std::vector<Entry> read_file(const QTemporaryFile& file, std::size_t cache_bytes,
                                    mactools::ResourceBudget& budget)
{
    const mactools::bom::BomBytes bytes(file.handle(), static_cast<std::uint64_t>(file.size()), cache_bytes);
    std::vector<Entry> entries;
    mactools::bom::for_each_entry(bytes, budget, [&entries](Entry& entry) { entries.push_back(std::move(entry)); });
    return entries;
}

static std::vector<Entry> read_file(const QByteArray& bytes, std::size_t cache_bytes)
{
    mactools::ResourceBudget budget;
    return read_file(*in_a_file(bytes), cache_bytes, budget);
}

// The smallest cache: two chunks of 64 KiB.
constexpr std::size_t kTinyCache = 1;

void TestBomRead::fixture_listing_data()
{
    QTest::addColumn<QString>("bom");
    QTest::addColumn<QString>("listing");
    QTest::newRow("python-applications (54 paths)")
        << mac_made("python-applications.bom") << mac_made("python-applications.lsbom.txt");
    QTest::newRow("sample-product-base (3 paths)")
        << mac_made("sample-product-base.bom") << mac_made("sample-product-base.lsbom.txt");
}

void TestBomRead::fixture_listing()
{
    QFETCH(QString, bom);
    QFETCH(QString, listing);
    const std::vector<Entry> entries = read(load(bom));
    const QList<QByteArray> expected = load(listing).split('\n');
    QCOMPARE(static_cast<qsizetype>(entries.size()), expected.size() - 1); // the file ends with a line feed
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string line = mactools::bom::format_listing_line(entries[i], {});
        QCOMPARE(QByteArray::fromStdString(line), expected[static_cast<qsizetype>(i)]);
    }
}

void TestBomRead::fixture_records_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("mode");
    QTest::addColumn<quint64>("size");
    QTest::addColumn<quint32>("checksum");
    QTest::addColumn<QByteArray>("target");
    // A symlink record, an empty file, a universal binary's record, and an AppleDouble
    // entry whose record says "file" while its mode says directory.
    QTest::newRow("symlink") << QByteArray("./Python 3.9/IDLE.app/Contents/MacOS/Python") << 3 << 0120755 << quint64(92)
                             << quint32(3776735147u)
                             << QByteArray("/Library/Frameworks/Python.framework/Versions/3.9/Resources/"
                                           "Python.app/Contents/MacOS/Python");
    QTest::newRow("empty file") << QByteArray("./Python 3.9/Icon\r") << 1 << 0100644 << quint64(0)
                                << quint32(4294967295u) << QByteArray();
    QTest::newRow("universal binary") << QByteArray("./Python 3.9/Python Launcher.app/Contents/MacOS/Python Launcher")
                                      << 1 << 0100755 << quint64(210912) << quint32(2323004274u) << QByteArray();
    QTest::newRow("AppleDouble") << QByteArray("./._Python 3.9") << 1 << 040755 << quint64(0) << quint32(0)
                                 << QByteArray();
}

void TestBomRead::fixture_records()
{
    QFETCH(QByteArray, path);
    QFETCH(int, type);
    QFETCH(int, mode);
    QFETCH(quint64, size);
    QFETCH(quint32, checksum);
    QFETCH(QByteArray, target);
    const std::vector<Entry> entries = read(load(mac_made("python-applications.bom")));
    const auto found
        = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.path == path.toStdString(); });
    QVERIFY2(found != entries.end(), path.constData());
    QCOMPARE(static_cast<int>(found->type), type);
    QCOMPARE(int(found->mode), mode);
    QCOMPARE(quint64(found->size), size);
    QCOMPARE(quint32(found->checksum), checksum);
    QCOMPARE(QByteArray::fromStdString(found->link_target), target);
}

namespace {

// ".", "./a", "./a/bb", "./l": small enough that every block is easy to find.
QByteArray small_bom()
{
    return to_bytes(mactools::bom::write_bom({dir("."), dir("./a"), file("./a/bb"), symlink("./l", "target")}));
}

// Enough entries for an index node over several leaves.
QByteArray two_level_bom()
{
    std::vector<Entry> entries{dir(".")};
    for (int i = 0; i < 600; ++i) {
        entries.push_back(file("./f" + std::to_string(1000 + i)));
    }
    return to_bytes(mactools::bom::write_bom(entries));
}

// The (path info, name) blocks of the leaf entry whose name is `name`.
std::pair<std::uint32_t, std::uint32_t> leaf_entry(const QByteArray& bom, const QByteArray& name)
{
    for (const auto& [info, key] : node_entries(bom, paths_root(bom))) {
        const Block b = block(bom, key);
        if (bom.mid(b.offset + 4, b.length - 5) == name) {
            return {info, key};
        }
    }
    qFatal("no leaf entry %s", name.constData());
}

int name_offset(const QByteArray& bom, const QByteArray& name)
{
    return block(bom, leaf_entry(bom, name).second).offset;
}

int info_offset(const QByteArray& bom, const QByteArray& name)
{
    return block(bom, leaf_entry(bom, name).first).offset;
}

int record_slot(const QByteArray& bom, const QByteArray& name)
{
    return slot_position(bom, get_u32(bom, info_offset(bom, name) + 4));
}

int record_offset(const QByteArray& bom, const QByteArray& name)
{
    return static_cast<int>(get_u32(bom, record_slot(bom, name)));
}

std::uint32_t path_id(const QByteArray& bom, const QByteArray& name)
{
    return get_u32(bom, info_offset(bom, name));
}

} // namespace

void TestBomRead::malformed_data()
{
    QTest::addColumn<QByteArray>("bom");
    QTest::addColumn<QString>("message");
    const QByteArray good = small_bom();
    QVERIFY(read(good).size() == 4); // the undamaged file reads
    const int root_node = block(good, paths_root(good)).offset;

    QTest::newRow("empty input") << QByteArray() << "truncated header";
    QTest::newRow("truncated header") << good.left(20) << "truncated header";
    QByteArray bytes = good;
    bytes[0] = 'X';
    QTest::newRow("wrong magic") << bytes << "magic";

    bytes = good;
    set_u32(bytes, 8, 2);
    QTest::newRow("unknown version") << bytes << "version 2";

    bytes = good;
    set_u32(bytes, 16, static_cast<std::uint32_t>(good.size() - 2));
    QTest::newRow("block index past the end") << bytes << "block index";

    bytes = good;
    set_u32(bytes, index_offset(bytes), 0x7FFFFFFF);
    QTest::newRow("block count larger than the index") << bytes << "claims 2147483647 blocks";

    bytes = good;
    set_u32(bytes, block(good, variable(good, "Paths")).offset + 8, 0xFFFF);
    QTest::newRow("root block out of range") << bytes << "out of range";

    bytes = good;
    set_u32(bytes, block(good, variable(good, "Paths")).offset + 8, 0);
    QTest::newRow("root is the null block") << bytes << "null block";

    bytes = good;
    set_u32(bytes, record_slot(good, "bb") + 4, 0xFFFFFF00);
    QTest::newRow("block reaches past the end") << bytes << "lies outside the file";

    bytes = good;
    set_u16(bytes, root_node + 2, 300);
    QTest::newRow("leaf count larger than its block") << bytes << "claims 300 entries";

    bytes = good;
    set_u16(bytes, root_node, 7);
    QTest::newRow("bad leaf flag") << bytes << "leaf flag 7";

    bytes = good;
    set_u32(bytes, root_node + 4, paths_root(good));
    QTest::newRow("leaf is its own next") << bytes << "cycle";

    bytes = good;
    bytes[bytes.indexOf("Paths")] = 'p';
    QTest::newRow("no Paths variable") << bytes << "no Paths variable";

    bytes = good;
    set_u32(bytes, name_offset(good, "a"), path_id(good, "bb"));
    QTest::newRow("parent ids loop") << bytes << "loop";

    bytes = good;
    set_u32(bytes, name_offset(good, "bb"), 99);
    QTest::newRow("missing parent") << bytes << "parent id 99, which is not in the tree";

    bytes = good;
    set_u32(bytes, info_offset(good, "bb"), path_id(good, "a"));
    QTest::newRow("duplicate path id") << bytes << "appears twice";

    bytes = good;
    set_u32(bytes, info_offset(good, "bb"), 0);
    QTest::newRow("path id 0") << bytes << "path id 0";

    bytes = good;
    bytes.replace(name_offset(good, "bb") + 4, 2, "..");
    QTest::newRow("name ..") << bytes << "not allowed";

    bytes = good;
    bytes.replace(name_offset(good, "bb") + 4, 2, "b/");
    QTest::newRow("name with a slash") << bytes << "slash";

    bytes = good;
    set_u32(bytes, name_offset(good, "bb"), 0);
    QTest::newRow("second top entry") << bytes << "top entry";

    bytes = good;
    bytes.replace(name_offset(good, "a") + 4, 1, "b");
    bytes.replace(name_offset(good, "l") + 4, 1, "b");
    QTest::newRow("same path twice") << bytes << "appears twice";

    // A tree out of a writer's order, whose two "./l" are not side by side: "./a" renamed
    // "l", "./l" renamed "m", and "./a/bb" moved to the top as "l".
    bytes = good;
    bytes.replace(name_offset(good, "a") + 4, 1, "l");
    bytes.replace(name_offset(good, "l") + 4, 1, "m");
    set_u32(bytes, name_offset(good, "bb"), get_u32(good, name_offset(good, "a")));
    bytes.replace(name_offset(good, "bb") + 4, 2, QByteArray("l\0", 2));
    QTest::newRow("same path twice, apart") << bytes << "path \"./l\" appears twice";

    bytes = good;
    bytes[record_offset(good, "bb")] = 9;
    QTest::newRow("unknown entry type") << bytes << "unknown entry type 9";

    bytes = good;
    set_u32(bytes, record_slot(good, "bb") + 4, 10);
    QTest::newRow("truncated record") << bytes << "truncated metadata record";

    bytes = good;
    set_u32(bytes, record_offset(good, "l") + 27, 0xFFFFFFF0);
    QTest::newRow("link longer than its record") << bytes << "symlink record claims";

    const QByteArray big = two_level_bom();
    const std::uint32_t root = paths_root(big);
    const auto leaves = node_entries(big, root);
    QVERIFY(!is_leaf(big, root) && leaves.size() == 3);

    bytes = big;
    set_u32(bytes, block(big, leaves[1].first).offset + 4, leaves[0].first);
    QTest::newRow("leaves in a cycle") << bytes << "cycle";

    bytes = big;
    set_u32(bytes, block(big, root).offset + 12, root);
    QTest::newRow("index node is its own child") << bytes << "cycle";

    bytes = big;
    set_u32(bytes, block(big, leaves[2].first).offset + 4, root);
    QTest::newRow("leaf chain reaches the index node") << bytes << "reaches the index node";

    bytes = big;
    set_u16(bytes, block(big, root).offset + 2, 0);
    QTest::newRow("index node without entries") << bytes << "has no entries";
}

void TestBomRead::malformed()
{
    QFETCH(QByteArray, bom);
    QFETCH(QString, message);
    // The same refusal from the bytes in memory and from a file read a piece at a time.
    for (const bool from_file : {false, true}) {
        try {
            if (from_file)
                read_file(bom, kTinyCache);
            else
                read(bom);
        } catch (const mactools::FormatError& error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(message), error.what());
            continue;
        }
        QFAIL(from_file ? "a damaged file was read from disk" : "read_bom accepted a damaged file");
    }
}

void TestBomRead::limits_data()
{
    QTest::addColumn<QByteArray>("bom");
    QTest::addColumn<mactools::ResourceLimits>("limits");
    QTest::addColumn<QString>("message"); // empty: the file reads
    const mactools::ResourceLimits defaults;

    const std::string long_folder = "./" + std::string(1000, 'a');
    const std::string short_file = "./b/" + std::string(22, 'c');
    const QByteArray two_folders
        = to_bytes(mactools::bom::write_bom({dir("."), dir(long_folder), dir("./b"), file(short_file)}));
    QTest::newRow("path of 1024 bytes") << to_bytes(
        mactools::bom::write_bom({dir("."), file("./" + std::string(1022, 'x'))}))
                                        << defaults << "";
    // The file moved from "./b" into the long folder: 1002 + 1 + 22 bytes.
    QByteArray moved = two_folders;
    set_u32(moved, name_offset(two_folders, QByteArray(22, 'c')), path_id(two_folders, QByteArray(1000, 'a')));
    QTest::newRow("path of 1025 bytes") << moved << defaults << "path longer than 1024 bytes: ./aaaaaaaa";
    QTest::newRow("2,040 folders deep") << hostile::deep_bom(2040, 1000) << defaults
                                        << "path longer than 1024 bytes: ./d/d/d/d/d";

    mactools::ResourceLimits short_paths;
    short_paths.path_length = 8;
    QTest::newRow("name past the path length") << to_bytes(mactools::bom::write_bom({dir("."), file("./abcdefghij")}))
                                               << short_paths << "path longer than 8 bytes: abcdefghi";
    QTest::newRow("link target past the path length")
        << to_bytes(mactools::bom::write_bom({dir("."), symlink("./l", "targettarget")})) << short_paths
        << "symlink target longer than 8 bytes";

    mactools::ResourceLimits little_text;
    little_text.bom_path_text = 4096;
    QTest::newRow("path text past the budget")
        << two_level_bom() << little_text << "the bill of materials builds more than 4 KiB of path text";
    mactools::ResourceLimits few_entries;
    few_entries.bom_entries = 100;
    QTest::newRow("entries past the budget")
        << two_level_bom() << few_entries << "the bill of materials holds more than 100 paths";
    QTest::newRow("deep chain within the budgets") << hostile::deep_bom(400, 2000) << defaults << "";
}

void TestBomRead::limits()
{
    QFETCH(QByteArray, bom);
    QFETCH(mactools::ResourceLimits, limits);
    QFETCH(QString, message);
    mactools::ResourceBudget budget(limits);
    try {
        const auto entries = mactools::bom::read_bom(reinterpret_cast<const std::uint8_t*>(bom.constData()),
                                                     std::size_t(bom.size()), budget);
        QVERIFY2(message.isEmpty(), "the file was read");
        QVERIFY(entries.size() > 1);
        std::size_t longest = 0;
        for (const Entry& entry : entries) {
            longest = std::max(longest, entry.path.size());
        }
        QVERIFY(longest <= 1024);
    } catch (const mactools::LimitError& error) {
        QVERIFY2(!message.isEmpty() && QString::fromUtf8(error.what()).contains(message), error.what());
    }
}

// One budget for several files, as lsbom and pkgutil use it: the path text adds up.
void TestBomRead::budget_spans_several_files()
{
    const QByteArray bom = small_bom(); // ".", "./a", "./a/bb", "./l" -> "target": 19 bytes of text
    mactools::ResourceLimits limits;
    limits.bom_path_text = 30;
    mactools::ResourceBudget budget(limits);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bom.constData());
    QCOMPARE(mactools::bom::read_bom(data, std::size_t(bom.size()), budget).size(), std::size_t(4));
    QCOMPARE(budget.bom_path_text().used(), std::uint64_t(19));
    QVERIFY_THROWS_EXCEPTION(mactools::LimitError, mactools::bom::read_bom(data, std::size_t(bom.size()), budget));
    // A fresh budget reads it again.
    QCOMPARE(mactools::bom::read_bom(data, std::size_t(bom.size())).size(), std::size_t(4));
}

void TestBomRead::a_file_reads_as_memory_does_data()
{
    QTest::addColumn<QByteArray>("bom");
    QTest::addColumn<qulonglong>("cache_bytes");
    const QByteArray python = load(mac_made("python-applications.bom"));
    QTest::newRow("Mac-made, smallest cache") << python << qulonglong(kTinyCache);
    QTest::newRow("Mac-made product base")
        << load(mac_made("sample-product-base.bom")) << qulonglong(mactools::bom::BomBytes::kDefaultCacheBytes);
    const QByteArray deep = to_bytes(mactools::bom::write_bom(deep_tree_entries()));
    QTest::newRow("deep tree, smallest cache") << deep << qulonglong(kTinyCache);
    // Many chunks of 64 KiB, with blocks across their ends, through a cache of two of them.
    std::vector<Entry> many{dir(".")};
    for (int folder = 0; folder < 60; ++folder) {
        const std::string name = "./Folder " + std::to_string(folder);
        many.push_back(dir(name));
        for (int i = 0; i < 250; ++i)
            many.push_back(file(name + "/item-" + std::to_string(i) + ".strings", std::uint64_t(i),
                                std::uint32_t(folder * 7 + i)));
    }
    const QByteArray large = to_bytes(mactools::bom::write_bom(many));
    QVERIFY(large.size() > 16 * 65536);
    QTest::newRow("15,061 entries, smallest cache") << large << qulonglong(kTinyCache);
    QTest::newRow("15,061 entries, default cache") << large << qulonglong(mactools::bom::BomBytes::kDefaultCacheBytes);
}

void TestBomRead::a_file_reads_as_memory_does()
{
    QFETCH(QByteArray, bom);
    QFETCH(qulonglong, cache_bytes);
    const std::vector<Entry> in_memory = read(bom);
    const std::vector<Entry> from_file = read_file(bom, static_cast<std::size_t>(cache_bytes));
    QCOMPARE(from_file.size(), in_memory.size());
    for (std::size_t i = 0; i < in_memory.size(); ++i) {
        QVERIFY2(from_file[i] == in_memory[i], in_memory[i].path.c_str());
        QCOMPARE(from_file[i].id, in_memory[i].id);
        QCOMPARE(from_file[i].parent_id, in_memory[i].parent_id);
    }
    // Every entry but "." names a parent that is an earlier entry's id.
    QCOMPARE(in_memory.front().parent_id, 0u);
    QVERIFY(in_memory.front().id != 0);
}

// A file that another process cuts short while it is being read is refused, not read past
// its end.
void TestBomRead::a_file_cut_short_while_it_is_read()
{
    std::vector<Entry> many{dir(".")};
    for (int i = 0; i < 20000; ++i)
        many.push_back(file("./f" + std::to_string(i)));
    const auto file = in_a_file(to_bytes(mactools::bom::write_bom(many)));
    const auto size = static_cast<std::uint64_t>(file->size());
    const mactools::bom::BomBytes bytes(file->handle(), size, kTinyCache);
    mactools::ResourceBudget budget;
    std::size_t handed_on = 0;
    try {
        mactools::bom::for_each_entry(bytes, budget, [&](Entry&) {
            if (++handed_on == 1)
                QVERIFY(file->resize(static_cast<qint64>(size / 2)));
        });
    } catch (const mactools::FormatError& error) {
        QVERIFY2(QString::fromUtf8(error.what()).contains("became shorter while it was read"), error.what());
        QVERIFY(handed_on > 0 && handed_on < many.size());
        return;
    }
    QFAIL("a file cut short was read to its end");
}

QTEST_GUILESS_MAIN(TestBomRead)
#include "tst_bom_read.moc"
