// The building and expanding tools run as root on folders an ordinary user (`nobody`)
// owns, with that user racing them: a folder of the tree swapped for a link to root's
// secrets while it is packed, the folder --expand makes swapped for a link to somewhere
// else; and --expand held to a byte budget however small the package.
#include "tool_runner.h"

#include "attacker_process.h"
#include "hostile_xar.h"
#include "payload_decoder.h"
#include "posix_file.h"
#include "xar_archive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

constexpr int kTries = 5;
constexpr int kFiles = 64;

std::string local(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

QString base_name(const std::string& path)
{
    return QString::fromStdString(path.substr(path.rfind('/') + 1));
}

// Whether any member of the package, a Payload decoded, holds `secret`.
bool package_holds(const QString& package, const QByteArray& secret)
{
    const mactools::xar::Archive archive(local(package));
    for (const mactools::xar::FileEntry& file : archive.toc().files) {
        if (!file.data)
            continue;
        auto member = archive.open_member(file);
        std::vector<std::uint8_t> bytes;
        if (base_name(file.path) == "Payload") {
            mactools::PayloadDecoder decoded(*member);
            bytes = mactools::read_all(decoded, 256u << 20, "payload");
        } else {
            bytes = mactools::read_all(*member, 256u << 20, "member");
        }
        if (QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()))
                .contains(secret))
            return true;
    }
    return false;
}

// zlib's stream of `size` zero bytes, made a mebibyte at a time.
QByteArray zlib_of_zeros(qint64 size)
{
    z_stream stream{};
    deflateInit(&stream, 9);
    const QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    QByteArray chunk(1 << 16, '\0');
    for (qint64 left = size; left >= 0; left -= zeros.size()) {
        const bool last = left <= zeros.size();
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        stream.avail_in = uInt(last ? left : zeros.size());
        do {
            stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
            stream.avail_out = uInt(chunk.size());
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(chunk.constData(), chunk.size() - qsizetype(stream.avail_out));
        } while (stream.avail_out == 0);
        if (last)
            break;
    }
    deflateEnd(&stream);
    return out;
}

} // namespace

class PackingRacesTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir* dir_ = nullptr;

    QString path(const QString& name) const { return dir_->filePath(name); }
    QString home() const { return path("home"); }

    // The arguments that build `tool`'s output (the last of them) from nobody's `tree`; for
    // pkgutil --flatten, `tree` gets the Distribution an expanded product has.
    QStringList packing_arguments(const QString& tool, const QString& tree)
    {
        const QString output = path("out.pkg");
        if (tool == "pkgbuild")
            return {"--root", tree,  "--identifier", "com.example.race", "--version", "1", "--install-location",
                    "/",      output};
        if (tool == "pkgutil") {
            make_file(tree + "/Distribution", "<installer-gui-script minSpecVersion=\"1\"/>\n");
            return {"--flatten", tree, output};
        }
        make_file(path("component/bin/tool"), "tool", 0755);
        const ToolResult component
            = run_tool("pkgbuild",
                       {"--root", path("component"), "--identifier", "com.example.c", "--version", "1",
                        "--install-location", "/usr/local", path("component.pkg")});
        if (component.exit_code != 0)
            QTest::qFail(component.err.constData(), __FILE__, __LINE__);
        return {"--package", path("component.pkg"), "--resources", tree, output};
    }

private slots:
    void initTestCase() { REQUIRE_ROOT_OR_SKIP("the tools run as root while nobody races them"); }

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

    void packs_only_the_files_it_scanned_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::newRow("pkgbuild --root") << "pkgbuild";
        QTest::newRow("pkgutil --flatten") << "pkgutil";
        QTest::newRow("productbuild --resources") << "productbuild";
    }

    // nobody's tree holds dir/ with files as long as root's secrets of the same names, in a
    // folder only root reads; nobody swaps dir/ for a link to that folder once root has
    // scanned the tree and begun to pack it. A file packed is the one scanned, or the build
    // fails.
    void packs_only_the_files_it_scanned()
    {
        QFETCH(QString, tool);
        const QString tree = home() + "/tree";
        const QString secrets = path("secrets/dir");
        const QByteArray secret = "ROOT-ONLY-SECRET-";
        for (int i = 0; i < kFiles; ++i) {
            const QString name = QString("/file%1").arg(i, 3, 10, QChar('0'));
            make_file(tree + "/dir" + name, QByteArray(secret.size() + 3, 'p'), 0644);
            make_file(secrets + name, secret + QByteArray::number(100 + i), 0600);
        }
        QVERIFY(::chmod(local(path("secrets")).c_str(), 0700) == 0);
        const QStringList args = packing_arguments(tool, tree);
        QVERIFY(!QTest::currentTestFailed());
        const QString output = args.last();
        const ToolResult unraced = run_tool(tool, args);
        QVERIFY2(unraced.exit_code == 0, unraced.err.constData());
        QVERIFY(!package_holds(output, secret));
        QFile::remove(output);

        for (const QFileInfo& item : QDir(tree + "/dir").entryInfoList(QDir::Files))
            give_to_nobody(item.filePath());
        give_to_nobody(tree + "/dir");
        give_to_nobody(tree);
        const std::string dir = local(tree + "/dir"), held = local(home() + "/dir.link"), target = local(secrets);
        const std::string first = local(tree + "/dir/file000");
        for (int attempt = 0; attempt < kTries; ++attempt) {
            // nobody waits for the tool to open the first file it packs (the scan is over
            // then), and swaps the folder for the link before the next one is opened.
            int notify = -1;
            AttackerProcess swapper([&] {
                if (notify < 0) {
                    notify = ::inotify_init1(IN_CLOEXEC);
                    ::inotify_add_watch(notify, first.c_str(), IN_OPEN);
                    return;
                }
                alignas(inotify_event) char buffer[4096];
                if (::read(notify, buffer, sizeof buffer) <= 0)
                    return;
                ::renameat2(AT_FDCWD, held.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE);
                ::pause();
            });
            QVERIFY(::symlink(target.c_str(), held.c_str()) == 0);
            give_to_nobody(QString::fromStdString(held));
            ::usleep(20000); // the watch is set before the tool starts
            const ToolResult result = run_tool(tool, args);
            swapper.stop();
            // The tree as it was, wherever the attacker was stopped.
            if (QFileInfo(QString::fromStdString(dir)).isSymLink())
                QVERIFY(::renameat2(AT_FDCWD, held.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) == 0);
            QVERIFY(::unlink(held.c_str()) == 0);
            if (result.exit_code == 0)
                QVERIFY2(!package_holds(output, secret), "a file only root may read was packed");
            QFile::remove(output);
        }
    }

    void scans_only_the_folders_it_examined_data() { packs_only_the_files_it_scanned_data(); }

    // The same tree with a folder a/ before dir/: nobody swaps dir/ for the link the moment
    // the scan opens a/, when dir/ has been examined but not yet opened. The scan lists only
    // the folder it examined, or the build fails.
    void scans_only_the_folders_it_examined()
    {
        QFETCH(QString, tool);
        const QString tree = home() + "/tree";
        const QString secrets = path("secrets/dir");
        const QByteArray secret = "ROOT-ONLY-SECRET-";
        make_file(tree + "/a/first", "first", 0644);
        for (int i = 0; i < kFiles; ++i) {
            const QString name = QString("/file%1").arg(i, 3, 10, QChar('0'));
            make_file(tree + "/dir" + name, QByteArray(secret.size() + 3, 'p'), 0644);
            make_file(secrets + name, secret + QByteArray::number(100 + i), 0600);
        }
        QVERIFY(::chmod(local(path("secrets")).c_str(), 0700) == 0);
        const QStringList args = packing_arguments(tool, tree);
        QVERIFY(!QTest::currentTestFailed());
        for (const QString& item : {tree + "/a/first", tree + "/a", tree + "/dir", tree})
            QVERIFY(give_to_nobody(item));
        for (const QFileInfo& item : QDir(tree + "/dir").entryInfoList(QDir::Files))
            QVERIFY(give_to_nobody(item.filePath()));
        const std::string dir = local(tree + "/dir"), held = local(home() + "/dir.link"), target = local(secrets);
        const std::string watched = local(tree + "/a");
        int swapped = 0;
        for (int attempt = 0; attempt < kTries; ++attempt) {
            int notify = -1;
            AttackerProcess swapper(
                [&] {
                    if (notify < 0) {
                        notify = ::inotify_init1(IN_CLOEXEC);
                        ::inotify_add_watch(notify, watched.c_str(), IN_OPEN);
                        return;
                    }
                    alignas(inotify_event) char buffer[4096];
                    if (::read(notify, buffer, sizeof buffer) <= 0)
                        return;
                    ::renameat2(AT_FDCWD, held.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE);
                    ::pause();
                },
                AttackerProcess::Placement::pinned);
            QVERIFY(::symlink(target.c_str(), held.c_str()) == 0);
            QVERIFY(give_to_nobody(QString::fromStdString(held)));
            ::usleep(20000); // the watch is set before the tool starts
            const ToolResult result = run_outpaced(tool, args);
            swapper.stop();
            if (QFileInfo(QString::fromStdString(dir)).isSymLink()) {
                ++swapped;
                QVERIFY(::renameat2(AT_FDCWD, held.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) == 0);
            }
            QVERIFY(::unlink(held.c_str()) == 0);
            if (result.exit_code == 0)
                QVERIFY2(!package_holds(args.last(), secret), "a file only root may read was packed");
            else
                QVERIFY2(result.err.contains("changed while it was being"), result.err.constData());
            QFile::remove(args.last());
        }
        QVERIFY2(swapped > 0, "the attacker never got to swap the folder: the test proves nothing");
    }

    // --expand into nobody's folder: nobody watches it and, the moment the expansion makes
    // its folder there, swaps it for a link to a folder of root's (the tool runs outpaced, so
    // the swap comes before its next step). Nothing is written into root's folder.
    void expands_only_into_the_folder_it_made()
    {
        make_file(path("root/Applications/Tool.app/Contents/Info.plist"), "<plist/>");
        const QString package = path("tool.pkg");
        QCOMPARE(run_tool("pkgbuild",
                          {"--root", path("root"), "--identifier", "com.example.tool", "--version", "1",
                           "--install-location", "/", package})
                     .exit_code,
                 0);
        const QString victim = path("victim");
        make_file(victim + "/keep.txt", "root's");
        const QStringList before = snapshot_sentinels(victim);
        const std::string watched = local(home()), spare = local(home() + "/spare");
        int swapped = 0;
        for (int attempt = 0; attempt < kTries; ++attempt) {
            QVERIFY(::symlink(local(victim).c_str(), spare.c_str()) == 0);
            give_to_nobody(home() + "/spare");
            int notify = -1;
            AttackerProcess swapper(
                [&] {
                    if (notify < 0) {
                        notify = ::inotify_init1(IN_CLOEXEC);
                        ::inotify_add_watch(notify, watched.c_str(), IN_CREATE);
                        return;
                    }
                    alignas(inotify_event) char buffer[4096];
                    const ssize_t got = ::read(notify, buffer, sizeof buffer);
                    for (ssize_t at = 0; at < got;) {
                        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                        at += ssize_t(sizeof(inotify_event) + event->len);
                        if (event->len > 0 && std::string(event->name).rfind(".out.expanding", 0) == 0) {
                            const std::string made = watched + "/" + event->name;
                            ::renameat2(AT_FDCWD, spare.c_str(), AT_FDCWD, made.c_str(), RENAME_EXCHANGE);
                            ::pause();
                        }
                    }
                },
                AttackerProcess::Placement::pinned);
            ::usleep(20000); // the watch is set before the tool starts
            run_outpaced("pkgutil", {"--expand", package, home() + "/out"});
            swapper.stop();
            swapped += QFileInfo(home() + "/spare").isSymLink() ? 0 : 1;
            QCOMPARE(snapshot_sentinels(victim), before);
            QDir(home()).removeRecursively();
            QVERIFY(QDir().mkpath(home()));
            QVERIFY(give_to_nobody(home()));
        }
        QVERIFY2(swapped > 0, "the attacker never got to swap the folder: the test proves nothing");
    }

    // A package of a few hundred kilobytes whose one member inflates to 300 MiB: --expand
    // stops at its budget with a clear error and leaves nothing behind.
    void expand_is_held_to_a_byte_budget()
    {
        const qint64 inflated = 300ll << 20;
        const QByteArray stored = zlib_of_zeros(inflated);
        const QByteArray toc = "<file id=\"1\"><name>Distribution</name><type>file</type><data><offset>20</offset>"
                               "<length>"
            + QByteArray::number(stored.size()) + "</length><size>" + QByteArray::number(inflated)
            + "</size><encoding style=\"application/x-gzip\"/></data></file>";
        const QString package = path("bomb.pkg");
        make_file(package, hostile::raw_xar(toc, stored));
        QVERIFY(QFileInfo(package).size() < (1 << 20));
        const QString out = home() + "/out";
        const ToolResult result = run_tool("pkgutil", {"--expand", package, out});
        QCOMPARE(result.exit_code, 1);
        QVERIFY2(result.err.contains("expansion allowance"), result.err.constData());
        QCOMPARE(QDir(home()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});
    }
};

QTEST_GUILESS_MAIN(PackingRacesTest)
#include "tst_packing_races.moc"
