#include "byte_stream.h"
#include "cpio_extractor.h"
#include "cpio_writer.h"
#include "format_error.h"
#include "install_sandbox.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/xattr.h>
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
            writer.write_data(reinterpret_cast<const std::uint8_t*>(item.data_or_target.data()),
                              item.data_or_target.size());
        }
    }
    writer.finish();
    return sink.bytes;
}

void extract(const std::vector<Item>& items, const QString& destination)
{
    const std::vector<std::uint8_t> bytes = archive_of(items);
    MemorySource source(bytes.data(), bytes.size());
    extract_cpio(source, destination.toStdString(), ExtractOptions{});
}

} // namespace

Q_DECLARE_METATYPE(std::vector<Item>)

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
        struct stat st { };
        QCOMPARE(::stat(QFile::encodeName(dest + "/App.app/run me").constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, 0755u);
        QCOMPARE(st.st_mtime, time_t(1600000000));
        QCOMPARE(st.st_nlink, nlink_t(2)); // the second name is a hard link
        QCOMPARE(QFileInfo(dest + "/App.app/link").symLinkTarget(), dest + "/App.app/run me");
        QCOMPARE(::stat(QFile::encodeName(dest + "/App.app/locked").constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, 0555u); // applied after its contents were written
        QVERIFY(QFile::exists(dest + "/App.app/locked/inside"));
        ::chmod(QFile::encodeName(dest + "/App.app/locked").constData(), 0755);
    }

    // Under a default ACL the umask does not decide what a new file starts with: one that
    // gives the group and others nothing would cut 0644 to 0600 if the mode were not set.
    void modes_hold_under_a_default_acl()
    {
        QTemporaryDir dir;
        const QString dest = dir.filePath("dest");
        QVERIFY(QDir().mkpath(dest));
        // The xattr form of a POSIX ACL: version 2, then tag, permissions and id of each
        // entry (owner rwx, group and others nothing).
        const std::uint8_t acl[] = {2, 0, 0,    0,    0x01, 0,    7,    0, 0xff, 0xff, 0xff, 0xff, 0x04, 0,
                                    0, 0, 0xff, 0xff, 0xff, 0xff, 0x20, 0, 0,    0,    0xff, 0xff, 0xff, 0xff};
        if (::setxattr(QFile::encodeName(dest).constData(), "system.posix_acl_default", acl, sizeof acl, 0) != 0) {
            const QByteArray why = QByteArray("no default ACL on this file system: ") + std::strerror(errno);
            if (std::getenv("CI"))
                QFAIL(why.constData());
            QSKIP(why.constData());
        }
        const mode_t old_umask = ::umask(022);
        extract({{".", S_IFDIR | 0755, ""},
                 {"./top", S_IFREG | 0644, "top"},
                 {"./Sub", S_IFDIR | 0755, ""},
                 {"./Sub/inner", S_IFREG | 0644, "inner"},
                 {"./Sub/big", S_IFREG | 0644, std::string(3u << 20, 'b')}},
                dest);
        ::umask(old_umask);
        for (const char* name : {"/top", "/Sub/inner", "/Sub/big"}) {
            struct stat st { };
            QCOMPARE(::stat(QFile::encodeName(dest + name).constData(), &st), 0);
            QCOMPARE(st.st_mode & 07777, 0644u);
        }
    }

    void refuses_escapes_data()
    {
        QTest::addColumn<QString>("case_name");
        QTest::newRow("dot-dot") << "dotdot";
        QTest::newRow("absolute name") << "absolute";
        QTest::newRow("file through a link that points out") << "through_link";
        QTest::newRow("folder entry on a link that points out") << "dir_on_link";
        QTest::newRow("link replaced by folder path below") << "nested_through_link";
        QTest::newRow("file through a link that was there and points out") << "preexisting_link_out";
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
        else if (case_name == "preexisting_link_out") {
            QVERIFY(QFile::link("../outside", dest + "/out"));
            items = {{"./out/evil", S_IFREG | 0644, "x"}};
        } else if (case_name == "dir_on_link")
            items = {{"./out", S_IFLNK | 0777, "../outside"},
                     {"./out", S_IFDIR | 0777, ""},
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

    void follows_links_that_were_there_before()
    {
        QTemporaryDir dir;
        const QString dest = dir.filePath("dest");
        QVERIFY(QDir().mkpath(dest + "/Versions/A"));
        QVERIFY(QFile::link("Versions/A", dest + "/Current"));
        extract({{"./Current", S_IFDIR | 0700, ""}, {"./Current/file", S_IFREG | 0644, "ok"}}, dest);
        QVERIFY(QFileInfo(dest + "/Current").isSymLink());
        QVERIFY(QFile::exists(dest + "/Versions/A/file"));
        // The folder behind the link keeps its own mode.
        QCOMPARE(QFileInfo(dest + "/Versions/A").permissions() & QFile::ExeOther, QFile::ExeOther);
    }

    void refuses_entries_below_links_the_archive_made_data()
    {
        QTest::addColumn<std::vector<Item>>("items");
        QTest::newRow("link that stays inside") << std::vector<Item>{{"./Versions/A", S_IFDIR | 0755, ""},
                                                                     {"./Current", S_IFLNK | 0777, "Versions/A"},
                                                                     {"./Current/file", S_IFREG | 0644, "x"}};
        // The folder fix-ups at the end used to follow the re-pointed link.
        QTest::newRow("link re-pointed outside after use") << std::vector<Item>{{"./sub", S_IFDIR | 0755, ""},
                                                                                {"./x", S_IFLNK | 0777, "sub"},
                                                                                {"./x/victim", S_IFDIR | 06777, ""},
                                                                                {"./x", S_IFLNK | 0777, "../outside"}};
        QTest::newRow("hard link whose first name went through a link")
            << std::vector<Item>{{"./sub", S_IFDIR | 0755, ""},
                                 {"./x", S_IFLNK | 0777, "sub"},
                                 {"./x/first", S_IFREG | 0644, "data", 77, 2},
                                 {"./x", S_IFLNK | 0777, "../outside"},
                                 {"./second", S_IFREG | 0644, "data", 77, 2}};
    }

    void refuses_entries_below_links_the_archive_made()
    {
        QFETCH(std::vector<Item>, items);
        QTemporaryDir dir;
        const QString dest = dir.filePath("dest");
        const QString outside = dir.filePath("outside");
        QVERIFY(QDir().mkpath(dest));
        QVERIFY(QDir().mkpath(outside));
        const QFile::Permissions outside_mode = QFileInfo(outside).permissions();
        try {
            extract(items, dest);
            QFAIL("the archive was extracted");
        } catch (const FormatError& e) {
            QVERIFY2(QByteArray(e.what()).contains("a symbolic link made by this archive"), e.what());
        }
        QVERIFY(QDir(outside).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
        QCOMPARE(QFileInfo(outside).permissions(), outside_mode);
    }

    void refuses_device_nodes_fifos_and_sockets_data()
    {
        QTest::addColumn<std::uint32_t>("type");
        QTest::addColumn<QString>("described");
        QTest::newRow("character device") << std::uint32_t(S_IFCHR) << "is a character device";
        QTest::newRow("block device") << std::uint32_t(S_IFBLK) << "is a block device";
        QTest::newRow("fifo") << std::uint32_t(S_IFIFO) << "is a fifo";
        QTest::newRow("socket") << std::uint32_t(S_IFSOCK) << "is a socket";
    }

    void refuses_device_nodes_fifos_and_sockets()
    {
        QFETCH(std::uint32_t, type);
        QFETCH(QString, described);
        QTemporaryDir dir;
        int seen = 0;
        const std::vector<std::uint8_t> bytes = archive_of({{"./dev/x", type | 0666, ""}});
        MemorySource source(bytes.data(), bytes.size());
        ExtractOptions options;
        options.set_owners = ::geteuid() == 0;
        options.on_entry = [&](const std::string&, std::uint32_t) { ++seen; };
        try {
            extract_cpio(source, dir.path().toStdString(), options);
            QFAIL("the archive was extracted");
        } catch (const FormatError& e) {
            QCOMPARE(QString(e.what()),
                     "entry \"./dev/x\" " + described
                         + "; packages that install device nodes, fifos or sockets are not supported");
        }
        QCOMPARE(seen, 0);
        QVERIFY(!QFileInfo::exists(dir.filePath("dev")));
    }

    void hard_link_to_a_replaced_first_name_is_refused()
    {
        QTemporaryDir dir;
        const QString dest = dir.filePath("dest");
        QVERIFY(QDir().mkpath(dest));
        QVERIFY_THROWS_EXCEPTION(FormatError,
                                 extract({{"./first", S_IFREG | 0644, "data", 5, 2},
                                          {"./first", S_IFLNK | 0777, "../outside"},
                                          {"./second", S_IFREG | 0644, "data", 5, 2}},
                                         dest));
        QVERIFY(!QFileInfo::exists(dest + "/second"));
    }

    void repointing_a_link_replaces_it()
    {
        QTemporaryDir dir;
        const QString dest = dir.filePath("dest");
        QVERIFY(QDir().mkpath(dest + "/a"));
        QVERIFY(QDir().mkpath(dest + "/b"));
        extract({{"./l", S_IFLNK | 0777, "a"}, {"./l", S_IFLNK | 0777, "b"}}, dest);
        QCOMPARE(QFile::symLinkTarget(dest + "/l"), dest + "/b");
    }

    // Files written on other threads: the failure reported is the earliest entry's, whichever
    // thread met it, and an install's sandbox is gone after it.
    void the_earliest_failure_is_reported_and_nothing_is_left_data()
    {
        QTest::addColumn<bool>("writer_fails_first");
        QTest::newRow("a writer fails first") << true;
        QTest::newRow("the reading thread fails first") << false;
    }

    void the_earliest_failure_is_reported_and_nothing_is_left()
    {
        QFETCH(bool, writer_fails_first);
        std::vector<Item> items = {{"./d", S_IFDIR | 0755, ""}, {"./d/sub", S_IFDIR | 0755, ""}};
        const auto add_files = [&items](const std::string& folder, int from) {
            for (int i = from; i < from + 400; ++i)
                items.push_back({folder + std::to_string(i % 16) + "/file" + std::to_string(i), S_IFREG | 0644,
                                 std::string(std::size_t(100 + i), 'x')});
        };
        // The writer's failure waits behind the files queued before it, so that the reading
        // thread meets its own failure first when it comes next.
        const Item writer_failure{"./d/sub", S_IFREG | 0644, "a file where a folder is"};
        const Item reader_failure{"./dev/x", S_IFCHR | 0666, ""};
        add_files("./f", 0);
        for (int i = 0; i < 400; ++i)
            items.push_back({"./d/file" + std::to_string(i), S_IFREG | 0644, std::string(std::size_t(100 + i), 'y')});
        items.push_back(writer_fails_first ? writer_failure : reader_failure);
        items.push_back(writer_fails_first ? reader_failure : writer_failure);
        add_files("./g", 400);

        QTemporaryDir dir;
        const std::string target = QDir(dir.path()).canonicalPath().toStdString();
        const std::vector<std::uint8_t> bytes = archive_of(items);
        QString message;
        {
            InstallSandbox sandbox({target, target, "com.example.writers", false});
            MemorySource source(bytes.data(), bytes.size());
            ExtractOptions options;
            options.file_writers = 3;
            try {
                sandbox.extract(source, options);
                QFAIL("the archive was extracted");
            } catch (const FormatError& e) {
                message = e.what();
            }
        }
        if (writer_fails_first) {
            QVERIFY2(message.startsWith("entry \"./d/sub\": a folder already exists at \"")
                         && message.endsWith("/d/sub\""),
                     qPrintable(message));
        } else {
            QCOMPARE(message,
                     "entry \"./dev/x\" is a character device; packages that install device nodes, fifos or "
                     "sockets are not supported");
        }
        const QStringList left = QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
        for (const QString& name : left) {
            QCOMPARE(name, QString::fromStdString(kInstallerPrivateFolder));
            QVERIFY(
                QDir(dir.filePath(name)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
        }
    }
};

QTEST_GUILESS_MAIN(CpioExtractTest)
#include "tst_cpio_extract.moc"
