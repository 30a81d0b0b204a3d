#include "tool_runner.h"

#include "hostile_package.h"

#include "byte_stream.h"
#include "cpio_writer.h"
#include "digest.h"
#include "package_info.h"
#include "parallel_deflate.h"
#include "xar_writer.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A package whose payload holds the given (possibly hostile) cpio entries, with the
// Bom an honest pkgbuild would write for them (which leaves out what no Bom can list).
void write_hostile_package(const QString& path,
                           const std::vector<std::pair<std::string, std::string>>& symlinks_then_files)
{
    std::vector<PayloadItem> listed;
    for (const auto& [name, value] : symlinks_then_files)
        listed.push_back(name.rfind("link:", 0) == 0 ? link_item(name.substr(5), value) : file_item(name, value));
    mactools::VectorSink compressed;
    {
        mactools::ParallelGzipSink gzip(compressed, 6, 1);
        mactools::cpio::OdcWriter writer(gzip);
        std::uint64_t ino = 1;
        for (const auto& [name, value] : symlinks_then_files) {
            mactools::cpio::Entry entry;
            entry.name = name;
            entry.ino = ino++;
            if (name.rfind("link:", 0) == 0) {
                entry.name = name.substr(5);
                entry.mode = S_IFLNK | 0755;
                entry.link_target = value;
                writer.add(entry);
            } else {
                entry.mode = S_IFREG | 0644;
                entry.size = value.size();
                writer.add(entry);
                writer.write_data(reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
            }
        }
        writer.finish();
        gzip.finish();
    }
    mactools::PackageInfo info;
    info.identifier = "com.example.hostile";
    const std::string xml = mactools::write_package_info(info);
    std::vector<mactools::xar::MemberSource> members(3);
    members[0].name = "Payload";
    members[0].bytes = compressed.bytes;
    members[1].name = "PackageInfo";
    members[1].bytes.assign(xml.begin(), xml.end());
    members[2].name = "Bom";
    members[2].bytes = bom_listing(listed);
    const std::string out = path.toStdString();
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    mactools::xar::write_archive(fd, out, "2024-01-01T00:00:00", members);
    ::close(fd);
}

} // namespace

class InstallerTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString package_;
    QProcessEnvironment env_ = QProcessEnvironment::systemEnvironment();

    QString target() const { return dir_.filePath("target root"); }
    QString log_path() const { return dir_.filePath("install.log"); }

private slots:
    void initTestCase()
    {
        const QString root = dir_.filePath("stage/root");
        make_file(root + "/Applications/My App.app/Contents/MacOS/My App", "#!/bin/sh\n", 0755);
        make_file(root + "/Applications/My App.app/Contents/Info.plist", "<plist><dict/></plist>", 0644);
        make_file(dir_.filePath("stage/scripts/postinstall"),
                  "#!/bin/sh\necho \"installed into $2 (volume $3) from $PACKAGE_PATH\"\n", 0755);
        package_ = dir_.filePath("My Package.pkg");
        const ToolResult built
            = run_tool("pkgbuild",
                       {"--root", root, "--identifier", "com.example.myapp", "--version", "2.5", "--install-location",
                        "/", "--scripts", dir_.filePath("stage/scripts"), package_});
        QCOMPARE(built.exit_code, 0);
        QDir().mkpath(target());
        env_.insert("CRATEMOOR_RECEIPTS_DIR", dir_.filePath("receipts"));
        env_.insert("CRATEMOOR_INSTALL_LOG", log_path());
    }

    void installs_then_upgrades()
    {
        const ToolResult first = run_tool("installer", {"-pkg", package_, "-target", target()}, env_);
        QCOMPARE(first.exit_code, 0);
        QCOMPARE(first.out,
                 "installer: Package name is \ninstaller: Installing at base path " + target().toUtf8()
                     + "\ninstaller: The install was successful.\n");
        struct stat st { };
        QCOMPARE(
            ::stat(QFile::encodeName(target() + "/Applications/My App.app/Contents/MacOS/My App").constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, 0755u);
        QVERIFY(QFileInfo(target() + "/Applications/My App.app/Contents/Info.plist").isFile());
        // The postinstall ran with Installer's arguments; its output is in the log.
        const QByteArray log = read_whole(log_path());
        QVERIFY2(log.contains("./postinstall: installed into " + QFileInfo(target()).canonicalFilePath().toUtf8()),
                 log.constData());
        QVERIFY(log.contains("from " + package_.toUtf8()));

        const ToolResult info = run_tool("pkgutil", {"--pkg-info", "com.example.myapp"}, env_);
        QCOMPARE(info.exit_code, 0);
        QVERIFY(
            info.out.startsWith("package-id: com.example.myapp\nversion: 2.5\nvolume: /\nlocation: \ninstall-time: "));
        const ToolResult files = run_tool("pkgutil", {"--files", "com.example.myapp"}, env_);
        QCOMPARE(files.exit_code, 0);
        QVERIFY(files.out.startsWith("Applications\nApplications/My App.app\n"));
        QVERIFY(files.out.contains("Applications/My App.app/Contents/MacOS/My App\n"));
        const ToolResult plist = run_tool("pkgutil", {"--pkg-info-plist", "com.example.myapp"}, env_);
        QCOMPARE(plist.exit_code, 0);
        QVERIFY(plist.out.contains("<key>pkgid</key>\n\t<string>com.example.myapp</string>"));
        QVERIFY(plist.out.contains("<key>volume</key>\n\t<string>/</string>"));
        QCOMPARE(run_tool("pkgutil", {"--pkgs"}, env_).out, QByteArray("com.example.myapp\n"));

        const ToolResult again = run_tool("installer", {"-pkg", package_, "-target", target()}, env_);
        QCOMPARE(again.exit_code, 0);
        QVERIFY(again.out.contains("installer: Upgrading at base path "));
        QVERIFY(again.out.contains("installer: The upgrade was successful.\n"));
    }

    void a_failing_script_fails_the_install()
    {
        const QString root = dir_.filePath("failing/root");
        make_file(root + "/file", "x");
        make_file(dir_.filePath("failing/scripts/preinstall"), "#!/bin/sh\necho refusing >&2\nexit 3\n", 0755);
        const QString package = dir_.filePath("failing.pkg");
        QCOMPARE(run_tool("pkgbuild",
                          {"--root", root, "--identifier", "com.example.failing", "--install-location", "/opt/failing",
                           "--scripts", dir_.filePath("failing/scripts"), package})
                     .exit_code,
                 0);
        const ToolResult result = run_tool("installer", {"-pkg", package, "-target", target()}, env_);
        QCOMPARE(result.exit_code, 1);
        QVERIFY(result.out.contains("installer: The install failed."));
        QVERIFY(!QFileInfo::exists(target() + "/opt/failing/file"));
        QCOMPARE(run_tool("pkgutil", {"--pkg-info", "com.example.failing"}, env_).exit_code, 1);
        QVERIFY(read_whole(log_path()).contains("./preinstall: refusing"));
    }

    void refuses_payloads_that_escape_data()
    {
        QTest::addColumn<QString>("case_name");
        QTest::newRow("dot-dot") << "dotdot";
        QTest::newRow("absolute") << "absolute";
        QTest::newRow("through a link") << "link";
    }

    void refuses_payloads_that_escape()
    {
        QFETCH(QString, case_name);
        QTemporaryDir work;
        const QString outside = work.filePath("outside");
        const QString root = work.filePath("root");
        QDir().mkpath(outside);
        QDir().mkpath(root);
        std::vector<std::pair<std::string, std::string>> entries;
        if (case_name == "dotdot")
            entries = {{"./../outside/evil", "x"}};
        else if (case_name == "absolute")
            entries = {{(outside + "/evil").toStdString(), "x"}};
        else
            entries = {{"link:./out", outside.toStdString()}, {"./out/evil", "x"}};
        const QString package = work.filePath("hostile.pkg");
        write_hostile_package(package, entries);
        const ToolResult result = run_tool("installer", {"-pkg", package, "-target", root}, env_);
        QCOMPARE(result.exit_code, 1);
        QVERIFY(result.out.contains("installer: Error - "));
        QVERIFY(!QFileInfo::exists(outside + "/evil"));
    }

    void refuses_a_missing_package()
    {
        const ToolResult result = run_tool("installer", {"-pkg", dir_.filePath("none.pkg"), "-target", target()}, env_);
        QCOMPARE(result.exit_code, 1);
        QCOMPARE(result.out,
                 "installer: Error - the package path specified was invalid: '" + dir_.filePath("none.pkg").toUtf8()
                     + "'.\n");
    }
};

QTEST_GUILESS_MAIN(InstallerTest)
#include "tst_installer.moc"
