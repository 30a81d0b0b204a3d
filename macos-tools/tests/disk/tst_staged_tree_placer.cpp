// Placing a staged tree into a destination through descriptors: merging into what is there,
// the folders' modes, links met in the destination (followed only to a folder inside the
// target), what is refused before anything moves, and a placing cut short and finished.
#include "format_error.h"
#include "posix_file.h"
#include "staged_tree_placer.h"
#include "tool_runner.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using mactools::PlacementTarget;
using mactools::PlaceOptions;

namespace {

// <scratch>/target/dest is the destination; <scratch>/staged the staged tree.
struct Placing {
    QTemporaryDir scratch;
    QString root = QFileInfo(scratch.path()).canonicalFilePath();
    QString target = root + "/target";
    QString dest = target + "/dest";
    QString staged = root + "/staged";
    mactools::UniqueFd target_fd;
    mactools::UniqueFd staged_fd;

    Placing()
    {
        QDir().mkpath(dest);
        QDir().mkpath(staged);
    }

    PlacementTarget where(bool follow_links = true)
    {
        target_fd = mactools::UniqueFd(::open(QFile::encodeName(target).constData(), O_RDONLY | O_DIRECTORY));
        PlacementTarget placement;
        placement.target_fd = target_fd.get();
        placement.target_path = target.toStdString();
        placement.destination = {"dest"};
        placement.follow_links = follow_links;
        return placement;
    }

    int staged_folder()
    {
        staged_fd = mactools::UniqueFd(::open(QFile::encodeName(staged).constData(), O_RDONLY | O_DIRECTORY));
        return staged_fd.get();
    }

    void place(const PlaceOptions& options = {}, bool follow_links = true)
    {
        const PlacementTarget placement = where(follow_links);
        mactools::place_staged_tree(staged_folder(), staged.toStdString(), placement, options);
    }

    void check()
    {
        const PlacementTarget placement = where();
        mactools::check_staged_tree(staged_folder(), staged.toStdString(), placement);
    }
};

int mode_of(const QString& path)
{
    struct stat st { };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace

class TestStagedTreePlacer : public QObject {
    Q_OBJECT
private slots:
    void merges_into_what_is_there_data();
    void merges_into_what_is_there();
    void refuses_before_moving_anything_data();
    void refuses_before_moving_anything();
    void links_in_the_destination_data();
    void links_in_the_destination();
    void a_placing_cut_short_is_finished_by_placing_again();
};

void TestStagedTreePlacer::merges_into_what_is_there_data()
{
    QTest::addColumn<bool>("overwrite_permissions");
    QTest::addColumn<int>("sub_mode");
    QTest::newRow("merged folders take the staged mode") << true << 0750;
    QTest::newRow("merged folders keep their own") << false << 0755;
}

void TestStagedTreePlacer::merges_into_what_is_there()
{
    QFETCH(bool, overwrite_permissions);
    QFETCH(int, sub_mode);
    Placing placing;
    make_file(placing.dest + "/keep.txt", "kept");
    make_file(placing.dest + "/replaced.txt", "old");
    make_file(placing.dest + "/sub/old.txt", "old");
    ::chmod(QFile::encodeName(placing.dest + "/sub").constData(), 0755);
    make_file(placing.staged + "/replaced.txt", "new");
    make_file(placing.staged + "/sub/new.txt", "new");
    make_file(placing.staged + "/fresh/inside.txt", "new");
    ::chmod(QFile::encodeName(placing.staged + "/sub").constData(), 0750);
    PlaceOptions options;
    options.overwrite_directory_permissions = overwrite_permissions;
    placing.place(options);
    QCOMPARE(read_whole(placing.dest + "/keep.txt"), QByteArray("kept"));
    QCOMPARE(read_whole(placing.dest + "/replaced.txt"), QByteArray("new"));
    QCOMPARE(read_whole(placing.dest + "/sub/old.txt"), QByteArray("old"));
    QCOMPARE(read_whole(placing.dest + "/sub/new.txt"), QByteArray("new"));
    QCOMPARE(read_whole(placing.dest + "/fresh/inside.txt"), QByteArray("new"));
    QCOMPARE(mode_of(placing.dest + "/sub"), sub_mode);
    // What was moved is gone from the staged tree; a merged folder stays behind, empty.
    QCOMPARE(QDir(placing.staged).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"sub"});
    QCOMPARE(QDir(placing.staged + "/sub").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestStagedTreePlacer::refuses_before_moving_anything_data()
{
    QTest::addColumn<QString>("in_the_way");
    QTest::addColumn<QString>("message");
    QTest::newRow("a folder where a file goes") << "folder"
                                                << "a folder already exists at";
    QTest::newRow("a link out of the target where a folder goes")
        << "link out"
        << "is a symbolic link that does not lead to a folder inside the target";
}

void TestStagedTreePlacer::refuses_before_moving_anything()
{
    QFETCH(QString, in_the_way);
    QFETCH(QString, message);
    Placing placing;
    make_file(placing.staged + "/a.txt", "first");
    if (in_the_way == "folder") {
        make_file(placing.staged + "/z", "a file");
        QDir().mkpath(placing.dest + "/z");
    } else {
        make_file(placing.staged + "/z/inside.txt", "new");
        make_file(placing.root + "/outside/there.txt", "outside");
        QVERIFY(QFile::link(placing.root + "/outside", placing.dest + "/z"));
    }
    const QStringList before = describe_tree(placing.root, false);
    try {
        placing.check();
        QFAIL("the check let through what cannot be placed");
    } catch (const mactools::FormatError& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(message), e.what());
    }
    QCOMPARE(describe_tree(placing.root, false), before);
}

void TestStagedTreePlacer::links_in_the_destination_data()
{
    QTest::addColumn<QString>("link_to");
    QTest::addColumn<bool>("follow_links");
    QTest::addColumn<bool>("followed");
    QTest::newRow("to a folder inside the target, followed") << "elsewhere" << true << true;
    QTest::newRow("to a folder inside the target, not to be followed") << "elsewhere" << false << false;
    QTest::newRow("dangling: replaced") << "nothing-here" << true << false;
}

void TestStagedTreePlacer::links_in_the_destination()
{
    QFETCH(QString, link_to);
    QFETCH(bool, follow_links);
    QFETCH(bool, followed);
    Placing placing;
    QDir().mkpath(placing.target + "/elsewhere");
    QVERIFY(QFile::link("../" + link_to, placing.dest + "/app"));
    make_file(placing.staged + "/app/file.txt", "new");
    placing.place({}, follow_links);
    QCOMPARE(QFileInfo(placing.dest + "/app").isSymLink(), followed);
    QCOMPARE(QFileInfo::exists(placing.target + "/elsewhere/file.txt"), followed);
    QCOMPARE(read_whole(placing.dest + "/app/file.txt"), QByteArray("new"));
}

void TestStagedTreePlacer::a_placing_cut_short_is_finished_by_placing_again()
{
    Placing placing;
    for (const char* name : {"a.txt", "b.txt", "c/d.txt"})
        make_file(placing.staged + "/" + name, name);
    PlaceOptions cut;
    cut.after_rename = [] { throw std::runtime_error("cut short"); };
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, placing.place(cut));
    QCOMPARE(QDir(placing.dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
    placing.place();
    for (const char* name : {"a.txt", "b.txt", "c/d.txt"})
        QCOMPARE(read_whole(placing.dest + "/" + name), QByteArray(name));
    QCOMPARE(QDir(placing.staged).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

QTEST_GUILESS_MAIN(TestStagedTreePlacer)
#include "tst_staged_tree_placer.moc"
