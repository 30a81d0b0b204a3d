#include "byte_stream.h"
#include "cpio_extractor.h"
#include "cpio_writer.h"
#include "format_error.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

using namespace mactools;

namespace {

struct Item {
    std::string name;
    std::uint32_t mode;
    std::string data_or_target;
    std::uint64_t ino = 0;
    std::uint32_t nlink = 1;
};

std::vector<std::uint8_t> archive_of(const std::vector<Item>& items)
{
    VectorSink sink;
    cpio::OdcWriter writer(sink);
    std::uint64_t ino = 1;
    for (const Item& item : items) {
        cpio::Entry entry;
        entry.name = item.name;
        entry.mode = item.mode;
        entry.ino = item.ino ? item.ino : ino++;
        entry.nlink = item.nlink;
        entry.mtime = 1600000000;
        if (S_ISLNK(item.mode)) {
            entry.link_target = item.data_or_target;
            writer.add(entry);
        } else {
            entry.size = item.data_or_target.size();
            writer.add(entry);
            writer.write_data(reinterpret_cast<const std::uint8_t*>(item.data_or_target.data()), item.data_or_target.size());
        }
    }
    writer.finish();
    return sink.bytes;
}

void extract(const std::vector<Item>& items, const QString& destination)
{
    const std::vector<std::uint8_t> bytes = archive_of(items);
    MemorySource source(bytes.data(), bytes.size());
    extract_cpio(source, destination.toStdString(), ExtractOptions {});
}

} // namespace

class CpioExtractTest : public QObject {
    Q_OBJECT

private slots:
    void extracts_tree_with_modes_links_and_times()
    {
        QTemporaryDir dir;
        const QString dest = dir.filePath("dest");
        QVERIFY(QDir().mkpath(dest));
        extract({{".", S_IFDIR | 0755, ""},
                 {"./App.app", S_IFDIR | 0755, ""},
                 {"./App.app/run me", S_IFREG | 0755, "#!/bin/sh\n", 9, 2},
                 {"./App.app/again", S_IFREG | 0755, "#!/bin/sh\n", 9, 2},
                 {"./App.app/link", S_IFLNK | 0777, "run me"},
                 {"./App.app/locked", S_IFDIR | 0555, ""},
                 {"./App.app/locked/inside", S_IFREG | 0444, "x"}},
                dest);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(dest + "/App.app/run me").constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, 0755u);
        QCOMPARE(st.st_mtime, time_t(1600000000));
        QCOMPARE(st.st_nlink, nlink_t(2));  // the second name is a hard link
        QCOMPARE(QFileInfo(dest + "/App.app/link").symLinkTarget(), dest + "/App.app/run me");
        QCOMPARE(::stat(QFile::encodeName(dest + "/App.app/locked").constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, 0555u);   // applied after its contents were written
        QVERIFY(QFile::exists(dest + "/App.app/locked/inside"));
        ::chmod(QFile::encodeName(dest + "/App.app/locked").constData(), 0755);
    }

    void refuses_escapes_data()
    {
        QTest::addColumn<QString>("case_name");
        QTest::newRow("dot-dot") << "dotdot";
        QTest::newRow("absolute name") << "absolute";
        QTest::newRow("file through a link that points out") << "through_link";
        QTest::newRow("folder entry on a link that points out") << "dir_on_link";
        QTest::newRow("link replaced by folder path below") << "nested_through_link";
    }

    void refuses_escapes()
    {
        QFETCH(QString, case_name);
        QTemporaryDir dir;
        const QString dest = dir.filePath("dest");
        const QString outside = dir.filePath("outside");
        QVERIFY(QDir().mkpath(dest));
        QVERIFY(QDir().mkpath(outside));
        std::vector<Item> items;
        if (case_name == "dotdot")
            items = {{"./a/../../outside/evil", S_IFREG | 0644, "x"}};
        else if (case_name == "absolute")
            items = {{(outside + "/evil").toStdString(), S_IFREG | 0644, "x"}};
        else if (case_name == "through_link")
            items = {{"./out", S_IFLNK | 0777, outside.toStdString()}, {"./out/evil", S_IFREG | 0644, "x"}};
        else if (case_name == "dir_on_link")
            items = {{"./out", S_IFLNK | 0777, "../outside"}, {"./out", S_IFDIR | 0777, ""},
                     {"./out/evil", S_IFREG | 0644, "x"}};
        else
            items = {{"./d", S_IFLNK | 0777, "../outside"}, {"./d/sub/evil", S_IFREG | 0644, "x"}};
        QVERIFY_THROWS_EXCEPTION(FormatError, extract(items, dest));
        QVERIFY(QDir(outside).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }

    void replaces_existing_links_instead_of_writing_through_them()
    {
        QTemporaryDir dir;
        const QString dest = dir.filePath("dest");
        QVERIFY(QDir().mkpath(dest));
        const QString victim = dir.filePath("victim");
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep");
        file.close();
        QVERIFY(QFile::link(victim, dest + "/file"));
        extract({{"./file", S_IFREG | 0644, "new"}}, dest);
        QVERIFY(!QFileInfo(dest + "/file").isSymLink());
        QFile victim_file(victim);
        QVERIFY(victim_file.open(QIODevice::ReadOnly));
        QCOMPARE(victim_file.readAll(), QByteArray("keep"));
    }

    void follows_links_that_stay_inside()
    {
        QTemporaryDir dir;
        const QString dest = dir.filePath("dest");
        QVERIFY(QDir().mkpath(dest));
        extract({{"./Versions", S_IFDIR | 0755, ""},
                 {"./Versions/A", S_IFDIR | 0755, ""},
                 {"./Current", S_IFLNK | 0777, "Versions/A"},
                 {"./Current/file", S_IFREG | 0644, "ok"}},
                dest);
        QVERIFY(QFile::exists(dest + "/Versions/A/file"));
    }
};

QTEST_GUILESS_MAIN(CpioExtractTest)
#include "tst_cpio_extract.moc"
