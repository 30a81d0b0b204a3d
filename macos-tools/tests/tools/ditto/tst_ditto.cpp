#include "tool_runner.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using DataRanges = QList<QPair<qint64, QByteArray>>; // offset, bytes written there

// A file of `size` bytes that holds `ranges` and is a hole everywhere else.
void make_sparse_file(const QString& path, qint64 size, const DataRanges& ranges)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY2(fd >= 0, qPrintable(path));
    for (const auto& [offset, bytes] : ranges)
        QCOMPARE(::pwrite(fd, bytes.constData(), size_t(bytes.size()), offset), ssize_t(bytes.size()));
    QCOMPARE(::ftruncate(fd, size), 0);
    ::close(fd);
}

struct stat stat_of(const QString& path)
{
    struct stat st { };
    ::stat(QFile::encodeName(path).constData(), &st);
    return st;
}

// Compares two files of any size in chunks.
bool same_bytes(const QString& a, const QString& b)
{
    QFile left(a), right(b);
    if (!left.open(QIODevice::ReadOnly) || !right.open(QIODevice::ReadOnly) || left.size() != right.size())
        return false;
    while (!left.atEnd())
        if (left.read(1 << 20) != right.read(1 << 20))
            return false;
    return true;
}

} // namespace

Q_DECLARE_METATYPE(DataRanges)

class DittoTest : public QObject {
    Q_OBJECT

private slots:
    void copies_contents_with_modes_times_and_links()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath("Source App.app");
        make_awkward_tree(source);
        const QString destination = dir.filePath("deep/new/Copy.app");
        const ToolResult result = run_tool("ditto", {source, destination});
        QCOMPARE(result.exit_code, 0);
        QCOMPARE(result.err, QByteArray());
        QCOMPARE(describe_tree(destination), describe_tree(source));
        // Links stay links, hard links stay shared.
        const QString contents = destination + "/Applications/My \"Quoted\" $App\\.app/Contents";
        QVERIFY(QFileInfo(contents + "/link to run").isSymLink());
        struct stat a {
        }, b{};
        ::stat(QFile::encodeName(contents + "/MacOS/run").constData(), &a);
        ::stat(QFile::encodeName(contents + "/hard link").constData(), &b);
        QCOMPARE(a.st_ino, b.st_ino);
    }

    // Files large enough to be copied on workers keep their bytes, modes and times, and so do
    // the folders they are in, a read-only one among them (its mode is set once they are in).
    void copies_large_files_with_their_folders()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath("Big.app");
        const QStringList folders{"", "/Contents", "/Contents/Frameworks", "/Contents/Resources/en.lproj"};
        int n = 0;
        for (const QString& folder : folders) {
            QVERIFY(QDir().mkpath(source + folder));
            // The last folder holds enough that its times would be set while workers still
            // made files in it, were they not waited for.
            const int files = folder.endsWith("lproj") ? 60 : 5;
            for (int i = 0; i < files; ++i, ++n) {
                const QString path = source + folder + "/file" + QString::number(i);
                QByteArray bytes(70000 + n * 9001, '\0');
                for (qsizetype at = 0; at < bytes.size(); ++at)
                    bytes[at] = char((at * 31 + n * 7) % 251);
                make_file(path, bytes);
                const mode_t modes[] = {0644, 0600, 0755, 0444, 0640};
                QCOMPARE(::chmod(QFile::encodeName(path).constData(), modes[i % 5]), 0);
                const struct timespec times[2] = {{1600000000 + n, 123456789}, {1500000000 + n, 987654321}};
                QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
            }
            make_file(source + folder + "/small", "small");
        }
        for (const QString& folder : folders) {
            const struct timespec times[2] = {{1400000000, 5}, {1300000000, 7}};
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(source + folder).constData(), times, 0), 0);
        }
        QCOMPARE(::chmod(QFile::encodeName(source + "/Contents/Resources/en.lproj").constData(), 0555), 0);
        const QString destination = dir.filePath("copy/Big.app");
        const ToolResult result = run_tool("ditto", {source, destination});
        QCOMPARE(result.exit_code, 0);
        QCOMPARE(result.err, QByteArray());
        QCOMPARE(describe_tree(destination), describe_tree(source));
        for (const QString& folder : folders)
            for (int i = 0; i < (folder.endsWith("lproj") ? 60 : 5); ++i) {
                const QString name = folder + "/file" + QString::number(i);
                QVERIFY2(same_bytes(source + name, destination + name), qPrintable(name));
            }
        ::chmod(QFile::encodeName(source + "/Contents/Resources/en.lproj").constData(), 0755);
        ::chmod(QFile::encodeName(destination + "/Contents/Resources/en.lproj").constData(), 0755);
    }

    void merges_into_an_existing_folder()
    {
        QTemporaryDir dir;
        make_file(dir.filePath("src/new.txt"), "new");
        make_file(dir.filePath("src/both.txt"), "from source");
        make_file(dir.filePath("dst/old.txt"), "kept");
        make_file(dir.filePath("dst/both.txt"), "replaced");
        ::chmod(QFile::encodeName(dir.filePath("dst")).constData(), 0700);
        QCOMPARE(run_tool("ditto", {dir.filePath("src"), dir.filePath("dst")}).exit_code, 0);
        QCOMPARE(read_whole(dir.filePath("dst/old.txt")), QByteArray("kept"));
        QCOMPARE(read_whole(dir.filePath("dst/both.txt")), QByteArray("from source"));
        QCOMPARE(read_whole(dir.filePath("dst/new.txt")), QByteArray("new"));
        struct stat st { };
        ::stat(QFile::encodeName(dir.filePath("dst")).constData(), &st);
        QCOMPARE(st.st_mode & 07777, 0700u); // an existing folder keeps its mode
    }

    void reports_problems_data()
    {
        QTest::addColumn<QString>("case_name");
        QTest::newRow("missing source") << "missing";
        QTest::newRow("file where a folder goes") << "conflict";
        QTest::newRow("too few arguments") << "usage";
    }

    void reports_problems()
    {
        QFETCH(QString, case_name);
        QTemporaryDir dir;
        QStringList args;
        if (case_name == "missing") {
            args = {dir.filePath("nothing here"), dir.filePath("dst")};
        } else if (case_name == "conflict") {
            QDir().mkpath(dir.filePath("src/sub"));
            make_file(dir.filePath("src/sub/f"), "x");
            make_file(dir.filePath("dst/sub"), "a file");
            args = {dir.filePath("src"), dir.filePath("dst")};
        } else {
            args = {dir.filePath("only one")};
        }
        const ToolResult result = run_tool("ditto", args);
        QVERIFY(result.exit_code != 0);
        QVERIFY(!result.err.isEmpty());
        if (case_name == "missing")
            QCOMPARE(result.err, "ditto: " + dir.filePath("nothing here").toUtf8() + ": No such file or directory\n");
    }

    // Holes stay holes: the copy has the same size and bytes and no more blocks.
    void keeps_holes_in_sparse_files_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<DataRanges>("ranges");

        const qint64 mib = 1 << 20;
        const QByteArray block(4096, 'd');
        const DataRanges scattered{{0, block}, {8 * mib, block}, {16 * mib + 4000, "the last bytes"}};
        for (const QString& folder : {QDir::tempPath(), QStringLiteral("/dev/shm")}) {
            const QByteArray fs = folder == QDir::tempPath() ? "temp folder" : "tmpfs";
            QTest::newRow(fs + ", data at both ends and between") << folder << 16 * mib + 4014 << scattered;
            QTest::newRow(fs + ", only a hole") << folder << 16 * mib << DataRanges{};
            QTest::newRow(fs + ", a hole at the end") << folder << 16 * mib << DataRanges{{0, block + block + block}};
        }
        QTest::newRow("4 GiB, 12 KiB of data")
            << QDir::tempPath() << 4096 * mib
            << DataRanges{{0, block}, {2048 * mib, block}, {4096 * mib - 4096, block}};
    }

    void keeps_holes_in_sparse_files()
    {
        QFETCH(QString, folder);
        QFETCH(qint64, size);
        QFETCH(DataRanges, ranges);
        if (!QFileInfo(folder).isDir() || !QFileInfo(folder).isWritable())
            QSKIP("no writable folder here on this file system");
        QTemporaryDir dir(folder + "/ditto-sparse-XXXXXX");
        QVERIFY(dir.isValid());
        const QString source = dir.filePath("src/sparse.img");
        QDir().mkpath(dir.filePath("src"));
        make_sparse_file(source, size, ranges);
        if (QTest::currentTestFailed())
            return;
        const struct stat original = stat_of(source);
        if (original.st_blocks * 512 >= size && size > 0)
            QSKIP("this file system does not keep holes");

        const ToolResult result = run_tool("ditto", {dir.filePath("src"), dir.filePath("dst")});
        QCOMPARE(result.exit_code, 0);
        QCOMPARE(result.err, QByteArray());
        const QString copy = dir.filePath("dst/sparse.img");
        const struct stat copied = stat_of(copy);
        QCOMPARE(qint64(copied.st_size), size);
        QVERIFY2(copied.st_blocks <= original.st_blocks,
                 qPrintable(QString("%1 blocks copied from %2").arg(copied.st_blocks).arg(original.st_blocks)));
        if (size < (1 << 30))
            QVERIFY(same_bytes(source, copy));
        else
            for (const auto& [offset, bytes] : ranges) {
                QFile file(copy);
                QVERIFY(file.open(QIODevice::ReadOnly) && file.seek(offset));
                QCOMPARE(file.read(bytes.size()), bytes);
            }
    }

    // Plain files go through copy_file_range, or through reads and writes where the kernel
    // refuses it (between file systems); either way the copy has the source's bytes, mode
    // and times.
    void copies_plain_files_data()
    {
        QTest::addColumn<QString>("source_folder");
        QTest::addColumn<QString>("destination_folder");
        const QString temp = QDir::tempPath();
        const QString shm = QStringLiteral("/dev/shm");
        QTest::newRow("within the temp folder") << temp << temp;
        QTest::newRow("tmpfs to the temp folder") << shm << temp;
        QTest::newRow("the temp folder to tmpfs") << temp << shm;
    }

    void copies_plain_files()
    {
        QFETCH(QString, source_folder);
        QFETCH(QString, destination_folder);
        for (const QString& folder : {source_folder, destination_folder})
            if (!QFileInfo(folder).isDir() || !QFileInfo(folder).isWritable())
                QSKIP("no writable folder here on this file system");
        QTemporaryDir from(source_folder + "/ditto-from-XXXXXX"), to(destination_folder + "/ditto-to-XXXXXX");
        QVERIFY(from.isValid() && to.isValid());

        struct Case {
            QString name;
            QByteArray bytes;
            mode_t mode;
        };
        QByteArray mixed;
        for (int i = 0; i < (3 << 20) + 17; ++i)
            mixed += char((i * 7919) ^ (i >> 9));
        const QList<Case> cases{{"empty", {}, 0644}, {"one byte", "x", 0600}, {"mixed 3 MiB", mixed, 0751}};
        const struct timespec times[2] = {{1'000'000'000, 123'000'000}, {1'100'000'000, 456'000'000}};
        for (const Case& c : cases) {
            const QString path = from.filePath("src/" + c.name);
            make_file(path, c.bytes);
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), c.mode), 0);
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        }
        // Blocks reserved past the end: as many blocks as bytes, and a hole in the middle.
        const QString reserved = from.filePath("src/hole, blocks reserved past the end");
        make_sparse_file(reserved, 1 << 20, {{0, "start"}, {(1 << 20) - 3, "end"}});
        const int fd = ::open(QFile::encodeName(reserved).constData(), O_WRONLY);
        QVERIFY(fd >= 0);
        const bool reserved_blocks = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 1 << 20, 2 << 20) == 0;
        ::close(fd);

        const ToolResult result = run_tool("ditto", {from.filePath("src"), to.filePath("dst")});
        QCOMPARE(result.exit_code, 0);
        QCOMPARE(result.err, QByteArray());
        for (const Case& c : cases) {
            const QString copy = to.filePath("dst/" + c.name);
            const struct stat st = stat_of(copy); // before reading it moves the access time
            QVERIFY2(same_bytes(from.filePath("src/" + c.name), copy), qPrintable(c.name));
            QCOMPARE(st.st_mode & 07777, c.mode);
            QCOMPARE(qint64(st.st_mtim.tv_sec), qint64(times[1].tv_sec));
            QCOMPARE(qint64(st.st_mtim.tv_nsec), qint64(times[1].tv_nsec));
            QCOMPARE(qint64(st.st_atim.tv_sec), qint64(times[0].tv_sec));
        }
        if (reserved_blocks)
            QVERIFY(same_bytes(reserved, to.filePath("dst/hole, blocks reserved past the end")));
    }

    // A copy that would write into its own source is refused before anything is
    // written, however the paths are spelt; copies that only look close go ahead.
    void refuses_to_copy_into_its_own_source_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("refusal"); // empty: the copy is allowed

        QTest::newRow("into a folder inside")
            << QStringList{"SRC", "SRC/inner"} << QByteArray("the destination lies inside the source");
        QTest::newRow("inside, spelt with ..")
            << QStringList{"SRC", "SRC/../SRC/inner"} << QByteArray("the destination lies inside the source");
        QTest::newRow("inside, through a link")
            << QStringList{"SRC", "link to SRC/inner"} << QByteArray("the destination lies inside the source");
        QTest::newRow("inside, .. of a folder yet to be made")
            << QStringList{"SRC", "SRC/new/../deeper"} << QByteArray("the destination lies inside the source");
        QTest::newRow("the source itself")
            << QStringList{"link to SRC", "SRC/."} << QByteArray("the destination is the source itself");
        QTest::newRow("a folder over itself from below")
            << QStringList{"SRC/inner", "SRC"} << QByteArray("the source lies inside the destination");
        QTest::newRow("a file onto itself") << QStringList{"SRC/a.txt", "SRC"} << QByteArray("they are the same file");
        QTest::newRow("second of two sources")
            << QStringList{"OTHER", "SRC", "SRC/sub"} << QByteArray("the destination lies inside the source");
        QTest::newRow("a folder into the folder above") << QStringList{"SRC/sub", "SRC"} << QByteArray();
        QTest::newRow("a sibling with a longer name") << QStringList{"SRC", "SRC2"} << QByteArray();
    }

    void refuses_to_copy_into_its_own_source()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, refusal);
        QTemporaryDir dir;
        make_file(dir.filePath("SRC/a.txt"), "a");
        make_file(dir.filePath("SRC/sub/b.txt"), "b");
        make_file(dir.filePath("SRC/inner/inner/c.txt"), "c");
        make_file(dir.filePath("OTHER/o.txt"), "o");
        QVERIFY(QFile::link("SRC", dir.filePath("link to SRC")));
        const QStringList before = snapshot_sentinels(dir.path());
        for (QString& arg : args)
            arg = dir.filePath(arg);

        const ToolResult result = run_tool("ditto", args);
        if (refusal.isEmpty()) {
            QCOMPARE(result.exit_code, 0);
            QCOMPARE(result.err, QByteArray());
            QCOMPARE(read_whole(args.back() + "/" + (args.front().endsWith("sub") ? "b.txt" : "sub/b.txt")),
                     QByteArray("b"));
            return;
        }
        QCOMPARE(result.exit_code, 1);
        QCOMPARE(result.out, QByteArray());
        QVERIFY2(result.err.startsWith("ditto: cannot copy \"") && result.err.contains(": " + refusal),
                 result.err.constData());
        QCOMPARE(result.err.count('\n'), 1);
        QCOMPARE(snapshot_sentinels(dir.path()), before);
    }
};

QTEST_GUILESS_MAIN(DittoTest)
#include "tst_ditto.moc"
