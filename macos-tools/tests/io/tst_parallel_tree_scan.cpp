// The tree scan on several threads: the listing is the serial scan's, item for item (order,
// parents, names, lstat fields, link targets, places on disk), for trees whose top levels
// split into many subtrees, into none and into a deep chain; a tree that cannot be scanned
// fails with the serial scan's error, the first in listing order, wherever the subtree that
// holds it was scanned.

#include "posix_file.h"
#include "tree_listing.h"
#include "tree_scan.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using mactools::TreeListing;
using mactools::TreeScanOptions;

namespace {

void write_file(const std::string& path, std::size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    const std::string text(size, 'x');
    QCOMPARE(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

// `fanout` folders a level, `levels` deep, each with a few files, a link and an empty folder.
void make_bushy(const std::string& dir, int levels, int fanout)
{
    for (int i = 0; i < 3; ++i)
        write_file(dir + "/file" + std::to_string(i) + ".txt", std::size_t(i) * 7);
    QCOMPARE(::symlink("file0.txt", (dir + "/link").c_str()), 0);
    QCOMPARE(::mkdir((dir + "/empty").c_str(), 0755), 0);
    if (levels == 0)
        return;
    for (int i = 0; i < fanout; ++i) {
        const std::string child = dir + "/d" + std::to_string(i);
        QCOMPARE(::mkdir(child.c_str(), 0755), 0);
        make_bushy(child, levels - 1, fanout);
    }
}

// A single line of folders, each holding a file and the next.
void make_chain(const std::string& dir, int levels)
{
    std::string at = dir;
    for (int i = 0; i < levels; ++i) {
        write_file(at + "/f", 1);
        at += "/n";
        QCOMPARE(::mkdir(at.c_str(), 0755), 0);
    }
}

void compare_listings(const TreeListing& listed, const TreeListing& expected)
{
    QCOMPARE(listed.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        QCOMPARE(listed.parent(i), expected.parent(i));
        QCOMPARE(listed.relative_path(i), expected.relative_path(i));
        QCOMPARE(listed.absolute_path(i), expected.absolute_path(i));
        QCOMPARE(listed.link_target(i), expected.link_target(i));
        const struct stat a = listed.stat_of(i), b = expected.stat_of(i);
        QCOMPARE(a.st_mode, b.st_mode);
        QCOMPARE(a.st_ino, b.st_ino);
        QCOMPARE(a.st_dev, b.st_dev);
        QCOMPARE(a.st_size, b.st_size);
        QCOMPARE(a.st_mtime, b.st_mtime);
        QCOMPARE(a.st_nlink, b.st_nlink);
    }
}

TreeScanOptions with_threads(unsigned threads)
{
    TreeScanOptions options;
    // Leaves out one whole subtree and the files named file2.txt, as a filter would.
    options.excluded_path = [](const std::string& relative) {
        const bool filtered_file = relative.size() >= 9 && relative.compare(relative.size() - 9, 9, "file2.txt") == 0;
        return relative == "./top/d1/d2" || filtered_file;
    };
    options.threads = threads;
    return options;
}

std::string scan_error(const std::string& root, unsigned threads)
{
    try {
        mactools::list_tree(root, with_threads(threads));
    } catch (const mactools::IoError& error) {
        return error.what();
    }
    return "no error";
}

} // namespace

class TestParallelTreeScan : public QObject {
    Q_OBJECT

private slots:
    void lists_what_the_serial_scan_lists_data();
    void lists_what_the_serial_scan_lists();
    void fails_as_the_serial_scan_fails_data();
    void fails_as_the_serial_scan_fails();
};

void TestParallelTreeScan::lists_what_the_serial_scan_lists_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<int>("threads");
    QTest::newRow("many subtrees, 2 threads") << "bushy" << 2;
    QTest::newRow("many subtrees, 16 threads") << "bushy" << 16;
    QTest::newRow("a single folder") << "flat" << 4;
    QTest::newRow("a chain deeper than the split") << "chain" << 3;
}

void TestParallelTreeScan::lists_what_the_serial_scan_lists()
{
    QFETCH(QString, shape);
    QFETCH(int, threads);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string root = dir.path().toStdString() + "/tree";
    QCOMPARE(::mkdir(root.c_str(), 0755), 0);
    QCOMPARE(::mkdir((root + "/top").c_str(), 0755), 0);
    if (shape == "bushy")
        make_bushy(root + "/top", 4, 5);
    else if (shape == "flat")
        write_file(root + "/top/only", 3);
    else
        make_chain(root + "/top", 40);

    const TreeListing serial = mactools::list_tree(root, with_threads(1));
    const TreeListing parallel = mactools::list_tree(root, with_threads(unsigned(threads)));
    QVERIFY(serial.size() > 2);
    compare_listings(parallel, serial);

    // Grafted below a made-up top, as a listing of several bundles is.
    TreeListing grafted_serial, grafted_parallel;
    grafted_serial.add(TreeListing::kNoParent, ".", serial.stat_of(0), {});
    grafted_parallel.add(TreeListing::kNoParent, ".", serial.stat_of(0), {});
    grafted_serial.set_absolute(0, root);
    grafted_parallel.set_absolute(0, root);
    mactools::list_tree_into(grafted_serial, 0, "One.app", root + "/top", with_threads(1));
    mactools::list_tree_into(grafted_parallel, 0, "One.app", root + "/top", with_threads(unsigned(threads)));
    compare_listings(grafted_parallel, grafted_serial);
}

void TestParallelTreeScan::fails_as_the_serial_scan_fails_data()
{
    QTest::addColumn<QStringList>("fifos");
    // The subtrees of d0 to d4 are scanned on workers; the top levels on the calling thread.
    QTest::newRow("at the top") << QStringList{"top/pipe"};
    QTest::newRow("deep in a subtree") << QStringList{"top/d3/d0/d1/pipe"};
    QTest::newRow("deep in an early subtree and shallow in a later one")
        << QStringList{"top/d0/d4/d4/d4/pipe", "top/d4/pipe"};
    QTest::newRow("in two subtrees") << QStringList{"top/d4/d4/d0/pipe", "top/d2/d3/d3/pipe"};
}

void TestParallelTreeScan::fails_as_the_serial_scan_fails()
{
    QFETCH(QStringList, fifos);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string root = dir.path().toStdString() + "/tree";
    QCOMPARE(::mkdir(root.c_str(), 0755), 0);
    QCOMPARE(::mkdir((root + "/top").c_str(), 0755), 0);
    make_bushy(root + "/top", 4, 5);
    for (const QString& fifo : fifos)
        QCOMPARE(::mkfifo((root + "/" + fifo.toStdString()).c_str(), 0644), 0);

    const std::string expected = scan_error(root, 1);
    QVERIFY2(expected.find("FIFO") != std::string::npos, expected.c_str());
    for (const unsigned threads : {2u, 5u, 16u})
        QCOMPARE(scan_error(root, threads), expected);
}

QTEST_GUILESS_MAIN(TestParallelTreeScan)
#include "tst_parallel_tree_scan.moc"
