// The removal of the staging tree: everything below the path goes, links are removed and
// never followed (what they point at stays), a path that is a link loses only the link,
// nothing there is no error, and what cannot be removed is reported as a system error naming
// its reason.

#include "tree_removal.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

void write_file(const std::string& path, std::size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    const std::string bytes(size, 'b');
    QCOMPARE(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

bool exists(const std::string& path)
{
    struct stat st { };
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

class TestTreeRemoval : public QObject {
    Q_OBJECT

private slots:
    void removes_everything_below_and_follows_no_link()
    {
        QTemporaryDir dir;
        const std::string base = dir.path().toStdString();
        const std::string outside = base + "/outside";
        QCOMPARE(::mkdir(outside.c_str(), 0755), 0);
        write_file(outside + "/keep", 10);

        const std::string tree = base + "/pkg_build_x";
        std::string at = tree;
        for (int level = 0; level < 4; ++level) {
            QCOMPARE(::mkdir(at.c_str(), 0755), 0);
            for (int i = 0; i < 70; ++i) // more than one job's worth of names a folder
                write_file(at + "/f" + std::to_string(i), std::size_t(i) * 1000);
            QCOMPARE(::symlink(outside.c_str(), (at + "/to outside").c_str()), 0);
            QCOMPARE(::symlink("missing", (at + "/dangling").c_str()), 0);
            QCOMPARE(::mkdir((at + "/empty").c_str(), 0755), 0);
            at += "/sub";
        }
        QCOMPARE(::chmod((tree + "/sub").c_str(), 0555), 0); // read-only folders go too

        remove_tree_through_descriptors(tree);
        QVERIFY(!exists(tree));
        QVERIFY(exists(outside + "/keep"));

        // A path that is a link: the link goes, what it names stays.
        const std::string link = base + "/link";
        QCOMPARE(::symlink(outside.c_str(), link.c_str()), 0);
        remove_tree_through_descriptors(link);
        QVERIFY(!exists(link));
        QVERIFY(exists(outside + "/keep"));

        // A plain file, and nothing at all.
        write_file(base + "/file", 3);
        remove_tree_through_descriptors(base + "/file");
        QVERIFY(!exists(base + "/file"));
        remove_tree_through_descriptors(base + "/nothing here");
    }

    void reports_what_cannot_be_removed()
    {
        // The kernel's own listing of open descriptors cannot be removed, by root either.
        try {
            remove_tree_through_descriptors("/proc/self/fdinfo");
            QFAIL("no error");
        } catch (const std::system_error& error) {
            QVERIFY2(error.code().value() == EPERM || error.code().value() == EACCES, error.what());
            QVERIFY2(std::string(error.what()).find("/proc/self/fdinfo") != std::string::npos, error.what());
        }
        QVERIFY(exists("/proc/self/fdinfo"));
    }
};

QTEST_GUILESS_MAIN(TestTreeRemoval)
#include "tst_tree_removal.moc"
