// installer against packages built to break out of the target, and installs that are
// killed halfway: nothing outside the target may change, and the next run settles
// whatever a killed install left.
#include "hostile_package.h"
#include "tool_runner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using Entries = std::vector<PayloadItem>;

// A component package whose Payload (and Scripts, when given) hold the entries, with
// the Bom an honest pkgbuild would write for the payload.
void write_package(const QString& path, const std::string& identifier, const Entries& payload,
                   const Entries& scripts = {})
{
    HostilePackage package;
    package.identifier = identifier;
    package.payload = payload;
    package.scripts = scripts;
    ::write_package(path, package);
}

// The snapshot of a target without the installer's private folder.
QStringList snapshot_outside_private(const QString& root)
{
    QStringList lines = snapshot_sentinels(root);
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const QString& line) {
                                   return line.startsWith("/.cratemoor-installer") || line.startsWith(". ");
                               }),
                lines.end());
    return lines;
}

QStringList private_leftovers(const QString& target)
{
    return QDir(target + "/.cratemoor-installer")
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

Q_DECLARE_METATYPE(Entries)

class InstallerHostileTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QProcessEnvironment env_ = QProcessEnvironment::systemEnvironment();

    QString log_path() const { return dir_.filePath("install.log"); }

    // A folder outside every target, with a file, a folder and a link in it.
    QString make_sentinel(const QString& at)
    {
        make_file(at + "/victim", "precious", 0644);
        make_file(at + "/dir/file", "also precious", 0600);
        QFile::link("victim", at + "/link");
        return at;
    }

private slots:
    void initTestCase()
    {
        REQUIRE_ROOT_OR_SKIP("the tests install setuid files and set owners");
        env_.insert("CRATEMOOR_RECEIPTS_DIR", dir_.filePath("receipts"));
        env_.insert("CRATEMOOR_INSTALL_LOG", log_path());
    }

    void hostile_packages_leave_the_outside_alone_data()
    {
        // The sentinel folder is "<work>/sentinel" beside the target "<work>/target".
        QTest::addColumn<Entries>("payload");
        QTest::addColumn<Entries>("scripts");
        QTest::addColumn<QString>("message");
        const Entries repointed = {
            {".", S_IFDIR | 0755, ""},
            {"./sub", S_IFDIR | 0755, ""},
            {"./x", S_IFLNK | 0777, "sub"},
            {"./x/victim", S_IFDIR | 06777, ""},
            {"./x/dir", S_IFDIR | 06777, ""},
            {"./x/dir/file", S_IFREG | 06777, "#!/bin/sh\n"},
            {"./x", S_IFLNK | 0777, "../../sentinel"},
        };
        const QString below_own_link
            = "Error - entry \"./x/victim\" lies below \"x\", a symbolic link made by this archive";
        // A Bom cannot list a path below a link, so the Bom check refuses such a payload
        // first; a Scripts archive has no Bom, and the extractor itself refuses it there.
        QTest::newRow("re-pointed link, setuid files and folder fix-ups in the Payload")
            << repointed << Entries{} << "Error - the payload holds \"./x/victim\", which its Bom does not list";
        QTest::newRow("re-pointed link, setuid files and folder fix-ups in the Scripts")
            << Entries{{"./file", S_IFREG | 0644, "x"}} << repointed << below_own_link;
        QTest::newRow("hard link whose first name went through a re-pointed link")
            << Entries{{"./sub", S_IFDIR | 0755, ""},
                       {"./x", S_IFLNK | 0777, "sub"},
                       {"./x/victim", S_IFREG | 06755, "data", 77, 2},
                       {"./x", S_IFLNK | 0777, "../../sentinel"},
                       {"./second", S_IFREG | 06755, "data", 77, 2}}
            << Entries{} << "Error - the payload holds \"./x/victim\", which its Bom does not list";
        QTest::newRow("hard link to a first name replaced by a link outside")
            << Entries{{"./victim", S_IFREG | 06755, "data", 78, 2},
                       {"./victim", S_IFLNK | 0777, "../../sentinel/victim"},
                       {"./second", S_IFREG | 06755, "data", 78, 2}}
            << Entries{} << "Error - the payload holds \"./victim\" (file) but its Bom lists it as symbolic link";
        QTest::newRow("character device")
            << Entries{{"./dev", S_IFDIR | 0755, ""}, {"./dev/mem", S_IFCHR | 0666, "", 0, 1, 0, 0, makedev(1, 1)}}
            << Entries{} << "Error - entry \"./dev/mem\" is a character device; packages that install device nodes";
        QTest::newRow("fifo") << Entries{{"./pipe", S_IFIFO | 0666, ""}} << Entries{}
                              << "Error - entry \"./pipe\" is a fifo; packages that install device nodes";
        QTest::newRow("a journal planted in the installer's private folder")
            << Entries{{"./.cratemoor-installer", S_IFDIR | 0700, ""},
                       {"./.cratemoor-installer/install-1-1-0.journal", S_IFREG | 0600, "phase placing\n"}}
            << Entries{}
            << "Error - entry \"./.cratemoor-installer\" would be written into the installer's private folder";
    }

    void hostile_packages_leave_the_outside_alone()
    {
        QFETCH(Entries, payload);
        QFETCH(Entries, scripts);
        QFETCH(QString, message);
        QTemporaryDir work;
        const QString target = work.filePath("target");
        QVERIFY(QDir().mkpath(target));
        const QString sentinel = make_sentinel(work.filePath("sentinel"));
        const QStringList before = snapshot_sentinels(sentinel);
        const QString package = work.filePath("hostile.pkg");
        write_package(package, "com.example.hostile", payload, scripts);

        const ToolResult result = run_tool("installer", {"-pkg", package, "-target", target}, env_);
        QCOMPARE(result.exit_code, 1);
        QVERIFY2(result.out.contains("installer: " + message.toUtf8()), result.out.constData());
        QVERIFY(!result.out.contains("successful"));
        QCOMPARE(snapshot_sentinels(sentinel), before);
        // Nothing of the refused payload reached the target, and no private folder is left.
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{});
    }

    void refuses_a_private_folder_that_is_a_link()
    {
        QTemporaryDir work;
        const QString target = work.filePath("target");
        QVERIFY(QDir().mkpath(target));
        const QString sentinel = make_sentinel(work.filePath("sentinel"));
        QVERIFY(QFile::link(sentinel, target + "/.cratemoor-installer"));
        const QStringList before = snapshot_sentinels(sentinel);
        const QString package = work.filePath("plain.pkg");
        write_package(package, "com.example.plain", {{"./file", S_IFREG | 0644, "x"}});
        const ToolResult result = run_tool("installer", {"-pkg", package, "-target", target}, env_);
        QCOMPARE(result.exit_code, 1);
        QVERIFY2(result.out.contains("the installer's private folder"), result.out.constData());
        QCOMPARE(snapshot_sentinels(sentinel), before);
        QVERIFY(!QFileInfo::exists(target + "/file"));
    }

    void an_install_killed_while_unpacking_is_rolled_back()
    {
        QTemporaryDir work;
        const QString target = work.filePath("target");
        make_file(target + "/Library/keep", "kept", 0644);
        Entries many
            = {{".", S_IFDIR | 0755, ""}, {"./Library", S_IFDIR | 0755, ""}, {"./Library/Many", S_IFDIR | 0755, ""}};
        for (int folder = 0; folder < 100; ++folder) {
            const std::string base = "./Library/Many/d" + std::to_string(folder);
            many.push_back({base, S_IFDIR | 0755, ""});
            for (int file = 0; file < 200; ++file)
                many.push_back(
                    {base + "/f" + std::to_string(file), S_IFREG | 0644, std::string(64, char('a' + file % 26))});
        }
        const QString package = work.filePath("many.pkg");
        write_package(package, "com.example.many", many);
        const QStringList before = snapshot_outside_private(target);

        QProcess installer;
        installer.setProcessEnvironment(env_);
        installer.start(tool_path("installer"), {"-pkg", package, "-target", target});
        QVERIFY(installer.waitForStarted());
        // Wait until the sandbox has files in it, then kill the installer outright.
        bool unpacking = false;
        while (!unpacking && installer.state() == QProcess::Running) {
            for (const QString& install :
                 QDir(target + "/.cratemoor-installer").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                unpacking = unpacking
                    || !QDir(target + "/.cratemoor-installer/" + install + "/payload/Library/Many")
                            .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                            .isEmpty();
            QThread::usleep(200);
        }
        QVERIFY2(unpacking, "the installer ended before its sandbox filled");
        ::kill(pid_t(installer.processId()), SIGKILL);
        QVERIFY(installer.waitForFinished());
        QCOMPARE(installer.exitStatus(), QProcess::CrashExit);
        QCOMPARE(snapshot_outside_private(target), before);

        const QString other = work.filePath("other.pkg");
        write_package(other, "com.example.other", {{"./other", S_IFREG | 0644, "x"}});
        const ToolResult next = run_tool("installer", {"-pkg", other, "-target", target}, env_);
        QCOMPARE(next.exit_code, 0);
        const QByteArray report = "installer: An interrupted install of com.example.many into " + target.toUtf8()
            + " was rolled back: none of its files had been placed. Its scripts and receipt did "
              "not run; install the package again.\n";
        QVERIFY2(next.out.startsWith(report), next.out.constData());
        QVERIFY(read_whole(log_path()).contains(report.mid(11, report.size() - 12)));
        QCOMPARE(private_leftovers(target), QStringList{});
        QVERIFY(!QFileInfo::exists(target + "/Library/Many"));
        QVERIFY(QFileInfo::exists(target + "/other"));
    }

    void an_install_killed_while_placing_is_repaired()
    {
        QTemporaryDir work;
        const QString target = work.filePath("target");
        make_file(target + "/Apps/Old.app/keep", "kept", 0644);
        ::chmod(QFile::encodeName(target + "/Apps").constData(), 0700);
        Entries payload = {{".", S_IFDIR | 0755, ""}, {"./Apps", S_IFDIR | 0775, ""}};
        for (const char* app : {"A", "B", "C", "D", "E"}) {
            const std::string base = std::string("./Apps/") + app + ".app";
            payload.push_back({base, S_IFDIR | 0755, ""});
            payload.push_back({base + "/Contents", S_IFDIR | 0755, ""});
            payload.push_back({base + "/Contents/run", S_IFREG | 0755, std::string("run ") + app});
        }
        payload.push_back({"./Apps/Old.app", S_IFDIR | 0755, ""});
        payload.push_back({"./Apps/Old.app/new", S_IFREG | 0644, "added"});
        const QString package = work.filePath("apps.pkg");
        write_package(package, "com.example.apps", payload);

        QProcessEnvironment killing = env_;
        killing.insert("CRATEMOOR_INSTALLER_KILL_AFTER_RENAMES", "2");
        const ToolResult killed = run_tool("installer", {"-pkg", package, "-target", target}, killing);
        QCOMPARE(killed.exit_code, -1);
        QVERIFY(!killed.out.contains("successful"));
        const QStringList journals = QDir(target + "/.cratemoor-installer").entryList({"*.journal"}, QDir::Files);
        QCOMPARE(journals.size(), 1);
        QVERIFY(read_whole(target + "/.cratemoor-installer/" + journals[0]).contains("\nphase placing\n"));
        const int placed_before = QDir(target + "/Apps").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
        QVERIFY2(placed_before > 1 && placed_before < 6, qPrintable(QString::number(placed_before)));

        const QString other = work.filePath("other.pkg");
        write_package(other, "com.example.other", {{"./other", S_IFREG | 0644, "x"}});
        const ToolResult next = run_tool("installer", {"-pkg", other, "-target", target}, env_);
        QCOMPARE(next.exit_code, 0);
        QVERIFY2(next.out.startsWith("installer: An interrupted install of com.example.apps into " + target.toUtf8()
                                     + " was repaired: the rest of its files were placed."),
                 next.out.constData());
        for (const char* app : {"A", "B", "C", "D", "E"})
            QCOMPARE(read_whole(target + "/Apps/" + app + ".app/Contents/run"), QByteArray("run ") + app);
        QCOMPARE(read_whole(target + "/Apps/Old.app/keep"), QByteArray("kept"));
        QCOMPARE(read_whole(target + "/Apps/Old.app/new"), QByteArray("added"));
        // The merged folder took the package's mode once all of it was placed.
        struct stat st { };
        QCOMPARE(::stat(QFile::encodeName(target + "/Apps").constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, 0775u);
        QCOMPARE(private_leftovers(target), QStringList{});
    }
};

QTEST_GUILESS_MAIN(InstallerHostileTest)
#include "tst_installer_hostile.moc"
