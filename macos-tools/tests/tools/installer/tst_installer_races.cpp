// The installer run as root into a target that an ordinary user (`nobody`) owns, with that
// user racing it: renaming the installer's private folder aside, swapping folders for
// links while the install merges and cleans up, rewriting or replacing the package file
// after it was checked. Each race is tried a bounded number of times; whatever the
// attacker manages, root must run nothing of theirs, touch nothing outside the package's
// place, and install only bytes the package's checks covered.
#include "tool_runner.h"

#include "attacker_process.h"
#include "hostile_package.h"
#include "posix_file.h"
#include "signed_package_surgery.h"
#include "xar_archive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString kIdentifier = "com.example.race";
constexpr int kTries = 12;

std::string local(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

bool exists_without_following(const QString& path)
{
    struct stat st { };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Every item below `root` handed to nobody, links included.
void give_tree_to_nobody(const QString& root)
{
    give_to_nobody(root);
    QDir dir(root);
    for (const QFileInfo& item :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (item.isDir() && !item.isSymLink())
            give_tree_to_nobody(item.filePath());
        else
            give_to_nobody(item.filePath());
    }
}

// The Payload member's place in a package file: (offset in the file, length).
QPair<qint64, qint64> payload_range(const QString& path)
{
    const mactools::xar::Archive archive(local(path));
    const mactools::xar::FileEntry* payload = archive.find("Payload");
    if (!payload || !payload->data)
        return {-1, -1};
    return {qint64(archive.heap_offset() + payload->data->offset), qint64(payload->data->length)};
}

} // namespace

class InstallerRacesTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir* dir_ = nullptr;

    QString path(const QString& name) const { return dir_->filePath(name); }
    QString target() const { return path("target"); }
    QString package_path() const { return path("home/race.pkg"); }
    // Where a script run by root leaves its mark; nobody cannot write there.
    QString marker() const { return path("root-ran-the-attackers-script"); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("CRATEMOOR_INSTALL_LOG", path("install.log"));
        env.insert("CRATEMOOR_RECEIPTS_DIR", path("receipts"));
        env.remove("CRATEMOOR_RELOCATION_SEARCH_DIRS");
        return env;
    }

    // An empty target that nobody owns.
    void fresh_target()
    {
        QDir(target()).removeRecursively();
        QDir(path("receipts")).removeRecursively();
        QVERIFY(QDir().mkpath(target()));
        QVERIFY(give_to_nobody(target()));
    }

    // The command line of this test's preinstall while it runs (the installer hands it the
    // package's path), never another test's.
    std::string preinstall_needle() const { return std::string("./preinstall") + '\0' + local(package_path()); }

    ToolResult install() { return install_into(target()); }
    ToolResult install_into(const QString& folder)
    {
        return run_tool("installer", {"-pkg", package_path(), "-target", folder}, environment());
    }

private slots:
    void initTestCase() { REQUIRE_ROOT_OR_SKIP("the installer runs as root while nobody races it"); }

    void init()
    {
        dir_ = new QTemporaryDir;
        QVERIFY(dir_->isValid());
        // nobody reaches the target and its own folder below the test's folder.
        const QString problem = prepare_race_folder(dir_->path(), path("home"));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void cleanup()
    {
        delete dir_;
        dir_ = nullptr;
    }

    // The owner of the target waits for a (slow) preinstall to run, renames root's private
    // folder aside, and puts one of their own in its place with a postinstall in every work folder
    // the install could have: root must never run it, and a reported success must have
    // placed the package.
    void a_private_folder_swapped_aside_runs_nothing_of_the_attackers()
    {
        HostilePackage package;
        package.identifier = kIdentifier.toStdString();
        package.payload = {folder_item("."), file_item("./placed.txt", "from the package")};
        package.preinstall = "#!/bin/sh\nsleep 0.4\n";
        write_package(package_path(), package);
        const std::string private_folder = local(target() + "/.cratemoor-installer");
        const std::string aside = local(target() + "/aside");
        const std::string attackers_script = "#!/bin/sh\ntouch '" + local(marker()) + "'\n";
        const std::string needle = std::string("-pkg") + '\0' + local(package_path());
        const std::string preinstall = preinstall_needle();
        const uid_t attacker = nobody_account().uid;
        int swapped = 0;
        for (int attempt = 0; attempt < kTries / 4; ++attempt) {
            fresh_target();
            AttackerProcess swapper([&] {
                // Once the preinstall runs, the work folder's name is fixed.
                const pid_t installer = process_with_argument(needle);
                struct stat st { };
                if (installer == 0 || process_with_argument(preinstall) == 0
                    || ::lstat(private_folder.c_str(), &st) != 0 || st.st_uid == attacker)
                    return;
                if (::rename(private_folder.c_str(), (aside + std::to_string(std::time(nullptr))).c_str()) != 0
                    || ::mkdir(private_folder.c_str(), 0755) != 0)
                    return;
                const long now = static_cast<long>(std::time(nullptr));
                for (long when = now - 5; when <= now + 1; ++when) {
                    const std::string work
                        = private_folder + "/install-" + std::to_string(installer) + "-" + std::to_string(when) + "-0";
                    ::mkdir(work.c_str(), 0755);
                    ::mkdir((work + "/Scripts").c_str(), 0755);
                    write_text(work + "/Scripts/postinstall", attackers_script, 0755);
                }
            });
            const ToolResult result = install();
            swapper.stop();
            swapped += QDir(target()).entryList({"aside*"}, QDir::Dirs).size();
            QVERIFY2(!QFileInfo::exists(marker()), "root ran the postinstall of the target's owner");
            if (result.exit_code == 0 || result.out.contains("successful")) {
                QVERIFY2(result.exit_code == 0, result.out.constData());
                QCOMPARE(read_whole(target() + "/placed.txt"), QByteArray("from the package"));
            }
        }
        QVERIFY2(swapped > 0, "the attacker never got to swap the folder: the test proves nothing");
    }

    // The installer removes its sandbox and work folders (and the tools their temporary
    // folders) with remove_tree. nobody owns the folders being removed and keeps swapping
    // each subfolder with a link to a folder of root's: the removal goes on in the folders
    // it opened and never through a link, also where the folders lie deeper than the levels
    // a removal holds open (it moves those up before emptying them).
    void removal_never_follows_a_folder_swapped_for_a_link_data()
    {
        QTest::addColumn<int>("depth");
        QTest::newRow("near the top") << 0;
        QTest::newRow("below the levels held open") << 64;
    }

    void removal_never_follows_a_folder_swapped_for_a_link()
    {
        QFETCH(int, depth);
        constexpr int kFolders = 32;
        const QString work = path("home/work");
        QString deep = work;
        for (int level = 0; level < depth; ++level)
            deep += "/c";
        const QString victim = path("victim");
        make_file(victim + "/keep.txt", "root's");
        make_file(victim + "/locked/keep.txt", "root's");
        QVERIFY(::chmod(local(victim + "/locked").c_str(), 0500) == 0);
        const QStringList before = snapshot_sentinels(victim);
        std::vector<std::string> folders, spares;
        for (int i = 0; i < kFolders; ++i) {
            folders.push_back(local(deep + "/sub" + QString::number(i)));
            spares.push_back(local(path("home/spare") + QString::number(i)));
        }
        for (int attempt = 0; attempt < kTries / 3; ++attempt) {
            for (int i = 0; i < kFolders; ++i) {
                make_file(QString::fromStdString(folders[std::size_t(i)]) + "/inner/file", "nobody's");
                ::unlink(spares[std::size_t(i)].c_str());
                QVERIFY(::symlink(local(victim).c_str(), spares[std::size_t(i)].c_str()) == 0);
            }
            give_tree_to_nobody(path("home"));
            AttackerProcess swapper([&] {
                for (int i = 0; i < kFolders; ++i)
                    ::renameat2(AT_FDCWD, spares[std::size_t(i)].c_str(), AT_FDCWD, folders[std::size_t(i)].c_str(),
                                RENAME_EXCHANGE);
            });
            ::usleep(2000);
            try {
                mactools::remove_tree(local(work));
            } catch (const std::exception&) {
                // a removal that meets a link where it opened a folder may stop; it must not follow it
            }
            swapper.stop();
            QCOMPARE(snapshot_sentinels(victim), before);
            QDir(path("home")).removeRecursively();
            QVERIFY(QDir().mkpath(path("home")));
        }
    }

    // A bundle of the package's identifier that nobody placed in their Applications, with a
    // link inside it to a folder of someone else's: relocation upgrades the copy and never
    // writes through the link.
    void relocation_never_follows_a_link_planted_in_a_decoy_bundle()
    {
        fresh_target();
        const QString decoy = target() + "/Users/nobody/Applications/Foo.app";
        const QString victim = target() + "/var/victim";
        make_file(victim + "/keep.txt", "root's", 0600);
        QVERIFY(::chmod(local(victim).c_str(), 0700) == 0);
        make_file(decoy + "/Contents/Info.plist",
                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                  "<string>com.example.foo</string></dict></plist>");
        QVERIFY(QFile::link("../../../../../var/victim", decoy + "/Contents/Resources"));
        give_tree_to_nobody(target() + "/Users");
        const QStringList before = snapshot_sentinels(victim);

        write_package(package_path(), relocatable_foo());
        const ToolResult result = install();
        QVERIFY2(result.exit_code == 0, result.out.constData());
        QCOMPARE(snapshot_sentinels(victim), before);
        QCOMPARE(read_whole(decoy + "/Contents/Resources/new.txt"), QByteArray("new"));
        QVERIFY(!QFileInfo(decoy + "/Contents/Resources").isSymLink());
    }

    // The owner of a decoy bundle waits for the install to merge the new Info.plist into its
    // Contents folder, then swaps that folder for a link to another user's private folder
    // (inside the target) before the merged folders take their owner and mode: that folder
    // keeps its owner, mode and files.
    void relocation_sets_metadata_only_on_the_folders_it_merged_into()
    {
        const QString apps = target() + "/Users/nobody/Applications";
        const QString victim = target() + "/home/victim/.ssh";
        const std::string contents = local(apps + "/Foo.app/Contents");
        const std::string spare = local(target() + "/Users/nobody/spare");
        write_package(package_path(), relocatable_foo(false));
        int swapped = 0;
        for (int attempt = 0; attempt < kTries / 4; ++attempt) {
            fresh_target();
            make_file(victim + "/authorized_keys", "victim's key", 0600);
            QVERIFY(::chown(local(victim).c_str(), 4242, 4242) == 0 && ::chmod(local(victim).c_str(), 0700) == 0);
            make_file(apps + "/Foo.app/Contents/Info.plist", QByteArray::fromStdString(foo_info_plist()));
            make_file(apps + "/Foo.app/Contents/old.txt", "old");
            QVERIFY(::symlink("../../../../home/victim/.ssh", spare.c_str()) == 0);
            give_tree_to_nobody(target() + "/Users");
            const QStringList before = snapshot_sentinels(target() + "/home");
            int notify = -1;
            AttackerProcess swapper(
                [&] {
                    if (notify < 0) {
                        notify = ::inotify_init1(IN_CLOEXEC);
                        ::inotify_add_watch(notify, contents.c_str(), IN_MOVED_TO);
                        return;
                    }
                    alignas(inotify_event) char buffer[4096];
                    if (::read(notify, buffer, sizeof buffer) <= 0)
                        return;
                    ::renameat2(AT_FDCWD, spare.c_str(), AT_FDCWD, contents.c_str(), RENAME_EXCHANGE);
                    ::pause();
                },
                AttackerProcess::Placement::pinned);
            ::usleep(20000); // the watch is set before the installer starts
            run_outpaced("installer", {"-pkg", package_path(), "-target", target()}, environment());
            swapper.stop();
            swapped += QFileInfo(QString::fromStdString(contents)).isSymLink() ? 1 : 0;
            QCOMPARE(snapshot_sentinels(target() + "/home"), before);
        }
        QVERIFY2(swapped > 0, "the attacker never got to swap the folder: the test proves nothing");
    }

    // The package file belongs to nobody, who rewrites its Payload with other bytes of the
    // same length (a payload they made) while root installs it: what is installed is the
    // package's own payload or nothing.
    void a_payload_rewritten_during_the_install_is_refused()
    {
        // Runs of one byte each: the two payloads compress to the same length.
        const std::string good(16384, 'g'), evil(16384, 'e');
        HostilePackage package;
        package.identifier = kIdentifier.toStdString();
        package.payload = {folder_item("."), file_item("./placed.bin", evil)};
        write_package(path("evil.pkg"), package);
        package.payload = {folder_item("."), file_item("./placed.bin", good)};
        write_package(package_path(), package);
        const auto good_range = payload_range(package_path());
        const auto evil_range = payload_range(path("evil.pkg"));
        QVERIFY(good_range.first > 0);
        QCOMPARE(evil_range.second, good_range.second); // the attacker's payload fits in place
        QFile evil_file(path("evil.pkg")), good_file(package_path());
        QVERIFY(evil_file.open(QIODevice::ReadOnly) && good_file.open(QIODevice::ReadOnly));
        evil_file.seek(evil_range.first);
        good_file.seek(good_range.first);
        const QByteArray evil_payload = evil_file.read(evil_range.second);
        const QByteArray good_payload = good_file.read(good_range.second);
        QVERIFY(give_to_nobody(package_path()));
        const std::string package_file = local(package_path());
        for (int attempt = 0; attempt < kTries * 2; ++attempt) {
            fresh_target();
            AttackerProcess rewriter([&] {
                const int fd = ::open(package_file.c_str(), O_WRONLY | O_CLOEXEC);
                if (fd < 0)
                    return;
                ::pwrite(fd, evil_payload.constData(), std::size_t(evil_payload.size()), good_range.first);
                ::usleep(200);
                ::pwrite(fd, good_payload.constData(), std::size_t(good_payload.size()), good_range.first);
                ::close(fd);
                ::usleep(200);
            });
            const ToolResult result = install();
            rewriter.stop();
            const QString placed = target() + "/placed.bin";
            if (QFileInfo::exists(placed)) {
                QVERIFY2(read_whole(placed) == QByteArray::fromStdString(good), "the attacker's bytes were installed");
                QCOMPARE(result.exit_code, 0);
            } else {
                QVERIFY(result.exit_code != 0);
            }
        }
        // Without the attacker the package installs.
        fresh_target();
        QFile restore(package_path());
        QVERIFY(restore.open(QIODevice::ReadWrite));
        restore.seek(good_range.first);
        restore.write(good_payload);
        restore.close();
        const ToolResult unraced = install();
        QVERIFY2(unraced.exit_code == 0, unraced.out.constData());
        QCOMPARE(read_whole(target() + "/placed.bin"), QByteArray::fromStdString(good));
    }

    // nobody swaps the package file between one whose signature is refused and an unsigned
    // one while root installs it: the signature checked is the one of the package installed,
    // so the refused package's payload is never installed.
    void the_package_checked_is_the_package_installed()
    {
        HostilePackage package;
        package.identifier = kIdentifier.toStdString();
        package.payload = {folder_item("."), file_item("./placed.txt", "refused package")};
        write_package(path("refused.pkg"), package);
        // A signature whose certificate is no certificate: the installer refuses the package.
        PackageParts parts = split_package(read_whole(path("refused.pkg")));
        const qint64 slot = parts.heap.size();
        parts.heap += QByteArray(256, '\x5a');
        parts.toc_xml.replace("</checksum>",
                              "</checksum><signature style=\"RSA\"><offset>" + QByteArray::number(slot)
                                  + "</offset><size>256</size><KeyInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"
                                    "<X509Data><X509Certificate>AAAA</X509Certificate></X509Data></KeyInfo>"
                                    "</signature>");
        QFile refused(path("home/refused.pkg"));
        QVERIFY(refused.open(QIODevice::WriteOnly));
        refused.write(parts.reassembled());
        refused.close();
        package.payload = {folder_item("."), file_item("./placed.txt", "unsigned package")};
        write_package(path("home/unsigned.pkg"), package);
        give_tree_to_nobody(path("home"));

        fresh_target();
        QVERIFY(QFile::copy(path("home/refused.pkg"), package_path()));
        QVERIFY2(install().exit_code != 0, "the installer takes the package with the broken signature");

        const std::string pkg = local(package_path());
        const std::string unsigned_pkg = local(path("home/unsigned.pkg")),
                          refused_pkg = local(path("home/refused.pkg"));
        const std::string spare = local(path("home/spare.pkg"));
        for (int attempt = 0; attempt < kTries * 2; ++attempt) {
            fresh_target();
            QFile::remove(package_path());
            QVERIFY(QFile::copy(path("home/unsigned.pkg"), package_path()));
            give_to_nobody(package_path());
            AttackerProcess swapper([&] {
                ::unlink(spare.c_str());
                ::link(refused_pkg.c_str(), spare.c_str());
                ::rename(spare.c_str(), pkg.c_str());
                ::usleep(300);
                ::link(unsigned_pkg.c_str(), spare.c_str());
                ::rename(spare.c_str(), pkg.c_str());
                ::usleep(300);
            });
            install();
            swapper.stop();
            const QString placed = target() + "/placed.txt";
            QVERIFY2(!QFileInfo::exists(placed) || read_whole(placed) == "unsigned package",
                     "the package whose signature was refused was installed");
        }
    }

    // The target (or the receipts folder of the caller's choice) lies in a folder nobody
    // owns. The moment root has opened it (the package's opening follows the target's; the
    // receipts folder's first opening is the plan's), nobody renames it aside and puts a link
    // to root's own receipts folder in its place: root writes the receipt only into the
    // folder it opened, never through the link.
    void receipts_go_only_into_the_folder_opened_data()
    {
        QTest::addColumn<bool>("chosen_folder");
        QTest::newRow("the target's var/db/receipts") << false;
        QTest::newRow("a receipts folder of the caller's choice") << true;
    }

    void receipts_go_only_into_the_folder_opened()
    {
        QFETCH(bool, chosen_folder);
        const QString roots = path("roots"); // root's volume, with its receipts folder
        const QString roots_receipts = roots + "/var/db/receipts";
        make_file(roots_receipts + "/keep.txt", "root's");
        const QStringList before = snapshot_sentinels(roots);
        const QString volume = path("home/volume");
        const QString chosen = path("home/receipts");
        const QString swapped = chosen_folder ? chosen : volume;
        const std::string swapped_path = local(swapped), aside = local(swapped + ".aside");
        const std::string link_target = local(chosen_folder ? roots_receipts : roots);
        // The first opening after the one the attacker must let through.
        const std::string watched = local(chosen_folder ? chosen : package_path());
        HostilePackage package;
        package.identifier = kIdentifier.toStdString();
        package.payload = {folder_item("."), file_item("./placed.txt", "from the package")};
        write_package(package_path(), package);
        QProcessEnvironment env = environment();
        if (chosen_folder)
            env.insert("CRATEMOOR_RECEIPTS_DIR", chosen);
        else
            env.remove("CRATEMOOR_RECEIPTS_DIR");
        int swapped_count = 0;
        for (int attempt = 0; attempt < kTries / 4; ++attempt) {
            for (const QString& item : {volume, volume + ".aside", chosen, chosen + ".aside"})
                mactools::remove_tree(local(item));
            QVERIFY(QDir().mkpath(volume) && give_to_nobody(volume));
            QVERIFY(QDir().mkpath(chosen) && give_to_nobody(chosen));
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
                    if (::rename(swapped_path.c_str(), aside.c_str()) == 0)
                        ::symlink(link_target.c_str(), swapped_path.c_str());
                    ::pause();
                },
                AttackerProcess::Placement::pinned);
            ::usleep(20000); // the watch is set before the installer starts
            const ToolResult result = run_outpaced("installer", {"-pkg", package_path(), "-target", volume}, env);
            swapper.stop();
            const bool was_swapped = QFileInfo(swapped).isSymLink();
            swapped_count += was_swapped ? 1 : 0;
            QVERIFY2(snapshot_sentinels(roots) == before, "root wrote into the folder the link leads to");
            QVERIFY2(result.exit_code == 0, result.out.constData());
            const QString opened = was_swapped ? swapped + ".aside" : swapped;
            const QString receipts = chosen_folder ? opened : opened + "/var/db/receipts";
            QVERIFY2(QFileInfo::exists(receipts + "/" + kIdentifier + ".plist"), "the receipt is not where it goes");
        }
        QVERIFY2(swapped_count > 0, "the attacker never got to swap the folder: the test proves nothing");
    }

    // The target lies in a folder nobody owns. While a (slow) preinstall runs, nobody renames
    // it aside and puts a link in its place to a volume of root's, where a user's Applications
    // holds root's copy of the package's relocatable bundle; the same folder in the target is
    // nobody's and holds an empty Foo.app. The search for installed copies looks only in the
    // target the install holds: nothing of root's is examined, and the package's bundle is not
    // relocated into nobody's folder on the strength of root's copy.
    void the_search_for_installed_bundles_stays_in_the_target_held()
    {
        const QString roots = path("roots");
        const QString users_apps = "/Users/victim/Applications";
        make_file(roots + users_apps + "/Foo.app/Contents/Info.plist", QByteArray::fromStdString(foo_info_plist()),
                  0600);
        const QStringList before = snapshot_sentinels(roots);
        const QString volume = path("home/volume");
        const std::string volume_path = local(volume), aside = local(volume + ".aside"), link_target = local(roots);
        HostilePackage package = relocatable_foo();
        package.preinstall = "#!/bin/sh\nsleep 0.4\n";
        write_package(package_path(), package);
        const std::string preinstall = preinstall_needle();
        int swapped = 0;
        for (int attempt = 0; attempt < kTries / 4; ++attempt) {
            for (const QString& item : {volume, volume + ".aside", path("install.log")})
                mactools::remove_tree(local(item));
            QVERIFY(QDir().mkpath(volume + users_apps + "/Foo.app"));
            give_tree_to_nobody(volume);
            AttackerProcess swapper([&] {
                struct stat st { };
                if (::lstat(aside.c_str(), &st) == 0 || process_with_argument(preinstall) == 0)
                    return;
                if (::rename(volume_path.c_str(), aside.c_str()) == 0)
                    ::symlink(link_target.c_str(), volume_path.c_str());
            });
            const ToolResult result = install_into(volume);
            swapper.stop();
            const bool was_swapped = QFileInfo(volume).isSymLink();
            swapped += was_swapped ? 1 : 0;
            const QString held = was_swapped ? volume + ".aside" : volume;
            QVERIFY2(snapshot_sentinels(roots) == before, "root changed its own volume");
            QVERIFY2(!QFileInfo::exists(held + users_apps + "/Foo.app/Contents/Resources/new.txt"),
                     "the bundle was relocated on the strength of a copy outside the target");
            QVERIFY2(!read_whole(path("install.log")).contains("Users/victim"),
                     "the search examined a bundle outside the target");
            QVERIFY2(result.exit_code == 0, result.out.constData());
            QCOMPARE(read_whole(held + "/Applications/Foo.app/Contents/Resources/new.txt"), QByteArray("new"));
        }
        QVERIFY2(swapped > 0, "the attacker never got to swap the target: the test proves nothing");
    }

    // The private folder goes when the install ends, whether it succeeded or failed, unless
    // another install still holds a lock in it.
    void the_private_folder_goes_with_the_install_data()
    {
        QTest::addColumn<QString>("preinstall");
        QTest::addColumn<bool>("other_install_running");
        QTest::addColumn<int>("exit_code");
        QTest::newRow("a successful install") << "" << false << 0;
        QTest::newRow("a failed install") << "#!/bin/sh\nexit 3\n" << false << 1;
        QTest::newRow("another install holds its lock") << "" << true << 0;
    }

    void the_private_folder_goes_with_the_install()
    {
        QFETCH(QString, preinstall);
        QFETCH(bool, other_install_running);
        QFETCH(int, exit_code);
        fresh_target();
        HostilePackage package;
        package.identifier = kIdentifier.toStdString();
        package.payload = {folder_item("."), file_item("./placed.txt", "from the package")};
        package.preinstall = preinstall.toStdString();
        write_package(package_path(), package);
        const QString private_folder = target() + "/.cratemoor-installer";
        mactools::UniqueFd other_lock;
        if (other_install_running) {
            QVERIFY(QDir().mkpath(private_folder));
            QVERIFY(::chmod(local(private_folder).c_str(), 0700) == 0);
            other_lock = mactools::UniqueFd(
                ::open(local(private_folder + "/install-1-1-0.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
            QVERIFY(other_lock.valid() && ::flock(other_lock.get(), LOCK_EX) == 0);
        }
        const ToolResult result = install();
        QVERIFY2(result.exit_code == exit_code, result.out.constData());
        if (other_install_running) {
            QCOMPARE(QDir(private_folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                     QStringList{"install-1-1-0.lock"});
        } else {
            QVERIFY2(!exists_without_following(private_folder), "the private folder was left in the target");
        }
    }

private:
    static std::string foo_info_plist()
    {
        return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
               "<string>com.example.foo</string></dict></plist>";
    }

    // Foo.app (com.example.foo) for /Applications, relocatable; with Contents/Resources/new.txt.
    static HostilePackage relocatable_foo(bool with_resources = true)
    {
        HostilePackage package;
        package.identifier = "com.example.foo.pkg";
        package.version = "2.0";
        package.payload = {folder_item("."),
                           folder_item("./Applications"),
                           folder_item("./Applications/Foo.app"),
                           folder_item("./Applications/Foo.app/Contents"),
                           file_item("./Applications/Foo.app/Contents/Info.plist",
                                     "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier"
                                     "</key><string>com.example.foo</string></dict></plist>"),
                           folder_item("./Applications/Foo.app/Contents/Resources"),
                           file_item("./Applications/Foo.app/Contents/Resources/new.txt", "new")};
        if (!with_resources)
            package.payload.resize(package.payload.size() - 2);
        package.bundles = {{"./Applications/Foo.app", "com.example.foo", "2", "2"}};
        package.relocatable_bundles = {"com.example.foo"};
        return package;
    }
};

QTEST_GUILESS_MAIN(InstallerRacesTest)
#include "tst_installer_races.moc"
