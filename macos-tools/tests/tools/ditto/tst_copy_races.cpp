// ditto run as root on a folder an ordinary user (`nobody`) owns, with that user racing it:
// a folder of the tree swapped for a link to root's secrets once the copy has begun, and a
// sparse file cut short while its bytes are copied.
#include "tool_runner.h"

#include "attacker_process.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kTries = 5;
constexpr int kFiles = 32;

std::string local(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// The files below `folder` that hold `secret`.
QStringList files_holding(const QString& folder, const QByteArray& secret)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(secret))
            found << it.filePath();
    }
    return found;
}

// Waits, in the attacker's steps, for one inotify event of `mask` on `path`, then runs `act`
// once and sleeps until stopped. The file `ready` is made once the watch is set.
std::function<void()> once_after(const std::string& path, std::uint32_t mask, const std::string& ready,
                                 const std::function<void()>& act)
{
    auto notify = std::make_shared<int>(-1);
    return [=] {
        if (*notify < 0) {
            *notify = ::inotify_init1(IN_CLOEXEC);
            if (::inotify_add_watch(*notify, path.c_str(), mask) >= 0)
                write_text(ready, "ready", 0644);
            return;
        }
        alignas(inotify_event) char buffer[4096];
        if (::read(*notify, buffer, sizeof buffer) <= 0)
            return;
        act();
        ::pause();
    };
}

// Waits for the attacker's watch (the file `ready`), for up to ten seconds.
bool attacker_ready(const std::string& ready)
{
    for (int waited = 0; waited < 10000; waited += 5) {
        if (::access(ready.c_str(), F_OK) == 0)
            return ::unlink(ready.c_str()) == 0;
        ::usleep(5000);
    }
    return false;
}

} // namespace

class CopyRacesTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir* dir_ = nullptr;

    QString path(const QString& name) const { return dir_->filePath(name); }
    QString home() const { return path("home"); }
    std::string ready() const { return local(home() + "/attacker.ready"); }

private slots:
    void initTestCase() { REQUIRE_ROOT_OR_SKIP("ditto runs as root while nobody races it"); }

    void init()
    {
        dir_ = new QTemporaryDir;
        QVERIFY(dir_->isValid());
        const QString problem = prepare_race_folder(dir_->path(), home());
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void cleanup()
    {
        delete dir_;
        dir_ = nullptr;
    }

    void copies_only_what_it_opened_data()
    {
        QTest::addColumn<int>("file_size");
        QTest::newRow("small files, copied by the walk") << 64;
        QTest::newRow("large files, copied on workers") << 256 * 1024;
    }

    // nobody's tree holds dir/ with files named as root's secrets are, in a folder only root
    // reads; the moment ditto opens the first of them, nobody swaps dir/ for a link to that
    // folder. What is copied is nobody's, or nothing: never a secret, never with nobody's
    // owner and mode on root's bytes.
    void copies_only_what_it_opened()
    {
        QFETCH(int, file_size);
        const QString tree = home() + "/tree";
        const QString secrets = path("secrets/dir");
        const QByteArray secret = "ROOT-ONLY-SECRET-";
        for (int i = 0; i < kFiles; ++i) {
            const QString name = QString("/file%1").arg(i, 3, 10, QChar('0'));
            make_file(tree + "/dir" + name, QByteArray(file_size, 'p'), 0644);
            make_file(secrets + name, secret + QByteArray(file_size, 's'), 0600);
        }
        QVERIFY(::chmod(local(path("secrets")).c_str(), 0700) == 0);
        for (const QFileInfo& item : QDir(tree + "/dir").entryInfoList(QDir::Files))
            QVERIFY(give_to_nobody(item.filePath()));
        QVERIFY(give_to_nobody(tree + "/dir") && give_to_nobody(tree));

        const std::string dir = local(tree + "/dir"), held = local(home() + "/dir.link"), target = local(secrets);
        int swapped = 0;
        for (int attempt = 0; attempt < kTries; ++attempt) {
            QVERIFY(::symlink(target.c_str(), held.c_str()) == 0);
            QVERIFY(give_to_nobody(QString::fromStdString(held)));
            AttackerProcess swapper(
                once_after(local(tree + "/dir/file000"), IN_OPEN, ready(),
                           [&] { ::renameat2(AT_FDCWD, held.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE); }),
                AttackerProcess::Placement::pinned);
            QVERIFY2(attacker_ready(ready()), "the attacker could not watch the folder");
            const QString copy = path("copy");
            const ToolResult result = run_outpaced("ditto", {tree, copy});
            swapper.stop();
            if (QFileInfo(QString::fromStdString(dir)).isSymLink()) {
                ++swapped;
                QVERIFY(::renameat2(AT_FDCWD, held.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) == 0);
            }
            QVERIFY(::unlink(held.c_str()) == 0);
            const QStringList leaked = files_holding(copy, secret);
            QVERIFY2(leaked.isEmpty(),
                     qPrintable("root's secret was copied into " + leaked.mid(0, 3).join(", ") + "\n"
                                + QString::fromUtf8(result.err)));
            QVERIFY(QDir(copy).removeRecursively());
        }
        QVERIFY2(swapped > 0, "the attacker never got to swap the folder: the test proves nothing");
    }

    // A sparse file of nobody's: 64 blocks of data a mebibyte apart, holes between. The moment
    // ditto has read the first of them, nobody cuts the file to that block. The copy fails and
    // says so; it is not the old size padded out with zeros. On a busy machine the cut can land
    // after ditto has finished, so each try holds either outcome to its rule (refused and
    // nothing left, or copied whole as it was), and some try must see the cut mid-copy.
    void refuses_a_file_cut_short_while_copied()
    {
        const QString tree = home() + "/tree";
        const QString file = tree + "/disk.img";
        constexpr int kTries = 20;
        int refused = 0;
        for (int attempt = 0; attempt < kTries && refused == 0; ++attempt) {
            make_file(file, QByteArray(4096, 'a'), 0644);
            {
                QFile grown(file);
                QVERIFY(grown.open(QIODevice::ReadWrite));
                for (qint64 block = 1; block < 64; ++block) {
                    QVERIFY(grown.seek((block << 20) - 4096));
                    QCOMPARE(grown.write(QByteArray(4096, 'z')), qint64(4096));
                }
            }
            QFile original_file(file);
            QVERIFY(original_file.open(QIODevice::ReadOnly));
            const QByteArray original = original_file.readAll();
            original_file.close();
            QVERIFY(give_to_nobody(file) && give_to_nobody(tree));
            const std::string cut = local(file);
            AttackerProcess cutter(once_after(cut, IN_ACCESS, ready(), [&] { ::truncate(cut.c_str(), 4096); }),
                                   AttackerProcess::Placement::pinned);
            QVERIFY2(attacker_ready(ready()), "the attacker could not watch the file");
            const QString copy = path("copy");
            const ToolResult result = run_outpaced("ditto", {tree, copy});
            cutter.stop();
            if (result.exit_code != 0) {
                ++refused;
                QVERIFY2(result.err.contains("disk.img: changed size while it was copied"), result.err.constData());
                QVERIFY2(!QFileInfo::exists(copy + "/disk.img"), "the incomplete copy was left behind");
            } else {
                QFile copied(copy + "/disk.img");
                QVERIFY(copied.open(QIODevice::ReadOnly));
                QVERIFY2(copied.readAll() == original,
                         "ditto reported success with a copy that is not the file as it was");
            }
            QVERIFY(QDir(copy).removeRecursively());
        }
        QVERIFY2(refused > 0, "the attacker never cut the file while it was copied: the test proves nothing");
    }
};

QTEST_GUILESS_MAIN(CopyRacesTest)
#include "tst_copy_races.moc"
