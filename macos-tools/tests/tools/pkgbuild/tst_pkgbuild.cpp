#include "tool_runner.h"

#include "byte_stream.h"
#include "zlib_codec.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <sched.h>

namespace {

QByteArray gunzip(const QByteArray& bytes)
{
    mactools::MemorySource source(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
    mactools::InflateSource inflate(source, mactools::InflateFraming::Gzip, "Payload");
    const auto data = mactools::read_all(inflate, 64u << 20, "Payload");
    return QByteArray(reinterpret_cast<const char*>(data.data()), int(data.size()));
}

// Every path of the tree as pkgutil and lsbom print them: ".", then "./…".
QStringList expected_paths(const QString& root)
{
    QStringList paths = {"."};
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << "." + it.next().mid(root.size());
    return paths;
}

QStringList sorted_lines(const QByteArray& text)
{
    QStringList lines = QString::fromUtf8(text).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    lines.sort();
    return lines;
}

} // namespace

class PkgbuildTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString root_, scripts_, package_;

    bool have(const char* program) { return !QStandardPaths::findExecutable(program).isEmpty(); }

    ToolResult build(const QString& output, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
    {
        return run_tool("pkgbuild",
                        {"--root", root_, "--identifier", "com.example.awkward", "--version", "1.0",
                         "--install-location", "/", "--scripts", scripts_, output},
                        env);
    }

private slots:
    void initTestCase()
    {
        root_ = dir_.filePath("root");
        scripts_ = dir_.filePath("scripts");
        make_awkward_tree(root_);
        make_file(scripts_ + "/postinstall", "#!/bin/sh\nexit 0\n", 0755);
        package_ = dir_.filePath("out dir/My \"Package\".pkg");
        QDir().mkpath(dir_.filePath("out dir"));
        const ToolResult result = build(package_);
        QCOMPARE(result.exit_code, 0);
        QVERIFY(result.out.endsWith("pkgbuild: Wrote package to " + package_.toUtf8() + "\n"));
        QVERIFY(result.out.contains("pkgbuild: Adding component at Applications/My \"Quoted\" $App\\.app\n"));
        QVERIFY(result.out.contains("pkgbuild: Adding top-level postinstall script\n"));
        // Only the package is left in its folder: no temporary files.
        QCOMPARE(QDir(dir_.filePath("out dir")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({"My \"Package\".pkg"}));
    }

    void payload_files_and_bom_list_the_tree()
    {
        const ToolResult listed = run_tool("pkgutil", {"--payload-files", package_});
        QCOMPARE(listed.exit_code, 0);
        QVERIFY(listed.out.startsWith(".\n./Applications\n"));
        QCOMPARE(sorted_lines(listed.out), sorted_lines(expected_paths(root_).join('\n').toUtf8()));

        const ToolResult bom = run_tool("pkgutil", {"--bom", package_});
        QCOMPARE(bom.exit_code, 0);
        const QString bom_path = QString::fromUtf8(bom.out.trimmed());
        QVERIFY(QFileInfo(bom_path).isFile());
        QCOMPARE(int(QFileInfo(bom_path).permissions() & (QFile::ReadGroup | QFile::ReadOther)), 0);
        const ToolResult lsbom = run_tool("lsbom", {bom_path});
        QFile::remove(bom_path);
        if (lsbom.exit_code == -1 && !QFileInfo::exists(tool_path("lsbom")))
            SKIP_OR_FAIL_IN_CI("lsbom is not built");
        QCOMPARE(lsbom.exit_code, 0);
        // Owner root:wheel, modes kept, size and POSIX cksum of the data.
        QVERIFY(lsbom.out.contains("/Contents/MacOS/run\t100755\t0/0\t19\t"));
        QVERIFY(lsbom.out.contains("/Contents/Resources/secret\t100600\t0/0\t7\t"));
        QVERIFY(lsbom.out.contains("/Contents/link to run\t120755\t0/0\t9\t")
                || lsbom.out.contains("/Contents/link to run\t120777\t0/0\t9\t"));
        QVERIFY(lsbom.out.contains("\tMacOS/run\n"));
    }

    void package_info_describes_the_bundle()
    {
        const ToolResult expanded = run_tool("pkgutil", {"--expand", package_, dir_.filePath("expanded")});
        QCOMPARE(expanded.exit_code, 0);
        const QByteArray info = read_whole(dir_.filePath("expanded/PackageInfo"));
        QVERIFY(info.contains("identifier=\"com.example.awkward\""));
        QVERIFY(info.contains("install-location=\"/\""));
        QVERIFY(
            info.contains("<bundle path=\"./Applications/My &quot;Quoted&quot; $App\\.app\" id=\"com.example.awkward\" "
                          "CFBundleShortVersionString=\"1.2\" CFBundleVersion=\"42\"/>"));
        QVERIFY(info.contains("<payload numberOfFiles=\"" + QByteArray::number(expected_paths(root_).size()) + "\""));
        QVERIFY(info.contains("<postinstall file=\"./postinstall\"/>"));
        // pkgutil --expand writes the Payload as stored (gzip'd) and, as a Mac does, unpacks
        // the Scripts into a folder.
        QVERIFY(read_whole(dir_.filePath("expanded/Payload")).startsWith("\x1f\x8b\x08"));
        QVERIFY(QFileInfo(dir_.filePath("expanded/Scripts")).isDir());
        QVERIFY(QFileInfo(dir_.filePath("expanded/Scripts/postinstall")).isExecutable());
    }

    void bsdtar_and_7zip_extract_the_same_members()
    {
        const QStringList members = {"Bom", "PackageInfo", "Payload", "Scripts"};
        const QString ours = dir_.filePath("ours");
        QCOMPARE(run_tool("pkgutil", {"--expand", package_, ours}).exit_code, 0);
        if (!have("bsdtar"))
            SKIP_OR_FAIL_IN_CI("bsdtar (libarchive-tools) is not installed");
        const ToolResult listed = run_tool("bsdtar", {"-tf", package_});
        QCOMPARE(listed.exit_code, 0);
        QCOMPARE(sorted_lines(listed.out), QStringList({"Bom", "PackageInfo", "Payload", "Scripts"}));
        const QString by_bsdtar = dir_.filePath("bsdtar");
        QDir().mkpath(by_bsdtar);
        QCOMPARE(run_tool("bsdtar", {"-xf", package_, "-C", by_bsdtar}).exit_code, 0);
        // The members our expansion keeps as stored are the bytes bsdtar reads; the Scripts
        // archive bsdtar reads unpacks to the folder our expansion wrote.
        for (const QString& member : members.mid(0, 3))
            QCOMPARE(read_whole(by_bsdtar + "/" + member), read_whole(ours + "/" + member));
        const QString scripts = dir_.filePath("bsdtar-scripts");
        QDir().mkpath(scripts);
        QCOMPARE(run_tool("bsdtar", {"-xf", by_bsdtar + "/Scripts", "-C", scripts}).exit_code, 0);
        QCOMPARE(read_whole(scripts + "/postinstall"), read_whole(ours + "/Scripts/postinstall"));
        if (!have("7zz"))
            SKIP_OR_FAIL_IN_CI("7zz (7zip) is not installed");
        const ToolResult listed7 = run_tool("7zz", {"l", "-txar", package_});
        QCOMPARE(listed7.exit_code, 0);
        const QString by_7zip = dir_.filePath("7zip");
        QCOMPARE(run_tool("7zz", {"x", "-txar", "-o" + by_7zip, package_}).exit_code, 0);
        for (const QString& member : members)
            QCOMPARE(read_whole(by_7zip + "/" + member), read_whole(by_bsdtar + "/" + member));
    }

    void gnu_cpio_unpacks_the_payload_to_the_tree()
    {
        if (!have("cpio"))
            SKIP_OR_FAIL_IN_CI("GNU cpio is not installed");
        const QString expanded = dir_.filePath("for-cpio");
        QCOMPARE(run_tool("pkgutil", {"--expand", package_, expanded}).exit_code, 0);
        const QString unpacked = dir_.filePath("unpacked");
        QDir().mkpath(unpacked);
        QProcess cpio;
        cpio.setWorkingDirectory(unpacked);
        cpio.start("cpio", {"-idm", "--quiet", "--no-absolute-filenames"});
        QVERIFY(cpio.waitForStarted());
        cpio.write(gunzip(read_whole(expanded + "/Payload")));
        cpio.closeWriteChannel();
        QVERIFY(cpio.waitForFinished());
        QCOMPARE(cpio.exitCode(), 0);
        // Modes, contents, links: everything but folder times (cpio sets those before filling them).
        QCOMPARE(describe_tree(unpacked, false), describe_tree(root_, false));
        QStringList file_times, original_times;
        for (const QString& line : describe_tree(unpacked))
            if (!line.contains(" 40"))
                file_times << line;
        for (const QString& line : describe_tree(root_))
            if (!line.contains(" 40"))
                original_times << line;
        QCOMPARE(file_times, original_times);
    }

    void same_input_gives_the_same_bytes()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SOURCE_DATE_EPOCH", "1700000000");
        const QString first = dir_.filePath("first.pkg"), second = dir_.filePath("second.pkg");
        QCOMPARE(build(first, env).exit_code, 0);
        QTest::qSleep(1100);
        make_file(scripts_ + "/postinstall", "#!/bin/sh\nexit 0\n", 0755); // rewritten: a newer mtime
        QCOMPARE(build(second, env).exit_code, 0);
        QCOMPARE(read_whole(first), read_whole(second));
    }

    // A tree of a few thousand files: its payload and its Bom each span several of the
    // writer's chunks. Workers follow the processors pkgbuild may use, so the same tree built
    // on 1, 2 and up to 8 of them must give the same bytes, and the Bom those chunks make must
    // be one stream that bsdtar and 7-Zip both read.
    void package_is_the_same_on_any_number_of_processors()
    {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        QCOMPARE(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
        QStringList cpus;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &allowed))
                cpus << QString::number(cpu);
        if (!have("taskset"))
            SKIP_OR_FAIL_IN_CI("taskset (util-linux) is not installed");

        const QString root = dir_.filePath("many");
        for (int i = 0; i < 8000; ++i)
            make_file(QString("%1/Library/Part %2/Resources/item-%3.txt").arg(root).arg(i / 50).arg(i),
                      QByteArray("entry ") + QByteArray::number(i * 7919) + QByteArray(900 + i % 300, 'a' + i % 26));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SOURCE_DATE_EPOCH", "1700000000");
        QByteArray first;
        for (const int count : {1, 2, 8}) {
            const QString package = dir_.filePath(QString("many-%1.pkg").arg(count));
            const ToolResult built = run_tool("taskset",
                                              {"-c", cpus.mid(0, count).join(','), tool_path("pkgbuild"), "--root",
                                               root, "--identifier", "com.example.many", "--version", "1", package},
                                              env);
            QCOMPARE(built.exit_code, 0);
            if (first.isEmpty())
                first = read_whole(package);
            else
                QVERIFY2(read_whole(package) == first, qPrintable(QString("%1 processors differ").arg(count)));
        }

        const QString package = dir_.filePath("many-1.pkg"), ours = dir_.filePath("many-ours");
        QCOMPARE(run_tool("pkgutil", {"--expand", package, ours}).exit_code, 0);
        const QByteArray bom = read_whole(ours + "/Bom");
        QVERIFY2(bom.size() > 512 * 1024, qPrintable(QString("a Bom of %1 bytes").arg(bom.size())));
        const ToolResult lsbom = run_tool("lsbom", {"-s", ours + "/Bom"});
        QCOMPARE(lsbom.exit_code, 0);
        QCOMPARE(lsbom.out.count('\n'), qsizetype(expected_paths(root).size()));
        if (!have("bsdtar"))
            SKIP_OR_FAIL_IN_CI("bsdtar (libarchive-tools) is not installed");
        const QString by_bsdtar = dir_.filePath("many-bsdtar");
        QDir().mkpath(by_bsdtar);
        QCOMPARE(run_tool("bsdtar", {"-xf", package, "-C", by_bsdtar, "Bom"}).exit_code, 0);
        QCOMPARE(read_whole(by_bsdtar + "/Bom"), bom);
        if (!have("7zz"))
            SKIP_OR_FAIL_IN_CI("7zz (7zip) is not installed");
        const QString by_7zip = dir_.filePath("many-7zip");
        QCOMPARE(run_tool("7zz", {"x", "-txar", "-o" + by_7zip, package, "Bom"}).exit_code, 0);
        QCOMPARE(read_whole(by_7zip + "/Bom"), bom);
    }

    void refuses_bad_requests_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected_error");
        QTest::newRow("signing identity that does not exist")
            << QStringList(
                   {"--root", "ROOT", "--identifier", "a.b", "--sign", "Developer ID Installer: Nobody (X)", "OUT"})
            << "pkgbuild: error: Could not find appropriate signing identity for \u201cDeveloper ID Installer: Nobody "
               "(X)\u201d.\n";
        QTest::newRow("missing root") << QStringList({"--root", "NOROOT", "--identifier", "a.b", "OUT"})
                                      << "pkgbuild: error: Specified root path \"NOROOT\" does not exist.\n";
        QTest::newRow("no identifier and no single bundle")
            << QStringList({"--root", "SCRIPTS", "OUT"})
            << "pkgbuild: error: No package identifier specified and not exactly one component to derive it from.\n";
        // An identifier names the receipt file "<identifier>.plist": it must fit a file
        // name and hold nothing that reaches elsewhere or breaks a line.
        const QString longest = QString(249, 'a');
        QTest::newRow("identifier one byte longer than a receipt name allows")
            << QStringList({"--root", "ROOT", "--identifier", longest + "b", "OUT"})
            << "pkgbuild: error: the package identifier \"" + QString(80, 'a')
                + "...\" is 250 bytes long; at most 249 are allowed\n";
        QTest::newRow("identifier with a slash")
            << QStringList({"--root", "ROOT", "--identifier", "com.example/../../etc/x", "OUT"})
            << "pkgbuild: error: the package identifier \"com.example/../../etc/x\" holds a \"/\"\n";
        QTest::newRow("identifier with a newline")
            << QStringList({"--root", "ROOT", "--identifier", "com.example\nfake", "OUT"})
            << "pkgbuild: error: the package identifier \"com.example\\x0afake\" holds a control character\n";
        QTest::newRow("identifier with a tab")
            << QStringList({"--root", "ROOT", "--identifier", "com.example\tx", "OUT"})
            << "pkgbuild: error: the package identifier \"com.example\\x09x\" holds a control character\n";
        QTest::newRow("identifier ..") << QStringList({"--root", "ROOT", "--identifier", "..", "OUT"})
                                       << "pkgbuild: error: the package identifier \"..\" starts with \".\"\n";
        QTest::newRow("version with a newline")
            << QStringList({"--root", "ROOT", "--identifier", "a.b", "--version", "1.0\n2.0", "OUT"})
            << "pkgbuild: error: the package version \"1.0\\x0a2.0\" holds a control character\n";
        QTest::newRow("version with a slash")
            << QStringList({"--root", "ROOT", "--identifier", "a.b", "--version", "1/2", "OUT"})
            << "pkgbuild: error: the package version \"1/2\" holds a \"/\"\n";
        QTest::newRow("version longer than 255 bytes")
            << QStringList({"--root", "ROOT", "--identifier", "a.b", "--version", QString(256, '1'), "OUT"})
            << "pkgbuild: error: the package version \"" + QString(80, '1')
                + "...\" is 256 bytes long; at most 255 are allowed\n";
        QTest::newRow("empty version") << QStringList({"--root", "ROOT", "--identifier", "a.b", "--version", "", "OUT"})
                                       << "pkgbuild: error: the package version is empty\n";
    }

    // The longest identifier a receipt name allows is taken as it is.
    void accepts_the_longest_identifier()
    {
        const QString out = dir_.filePath("longest.pkg");
        const QString identifier(249, 'a');
        const ToolResult result
            = run_tool("pkgbuild", {"--root", scripts_, "--identifier", identifier, "--quiet", out});
        QCOMPARE(result.exit_code, 0);
        const ToolResult info = run_tool("pkgutil", {"--pkg-info", out});
        QCOMPARE(info.exit_code, 0);
        QVERIFY2(info.out.contains("package-id: " + identifier.toUtf8() + "\n"), info.out.constData());
    }

    // Both streams into one pipe, as a CI log or the program's capture has them: the error comes
    // after the progress line that led to it, not before.
    void error_follows_the_progress_lines_in_one_pipe()
    {
        QProcess pkgbuild;
        pkgbuild.setProcessChannelMode(QProcess::MergedChannels);
        pkgbuild.start(tool_path("pkgbuild"),
                       {"--root", root_, "--identifier", "com.example.flush", "--version", "1",
                        dir_.filePath("no such folder/out.pkg")});
        QVERIFY(pkgbuild.waitForFinished(30000));
        QCOMPARE(pkgbuild.exitCode(), 1);
        const QByteArray text = pkgbuild.readAll();
        const QList<QByteArray> lines = text.trimmed().split('\n');
        QVERIFY2(lines.size() >= 2, text.constData());
        QVERIFY2(lines.first().startsWith("pkgbuild: Inferring bundle components"), text.constData());
        QVERIFY2(lines.last().startsWith("pkgbuild: error: Cannot write package"), text.constData());
    }

    void refuses_bad_requests()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, expected_error);
        const QString out = dir_.filePath("refused.pkg");
        const QString missing = dir_.filePath("no such root");
        for (QString& arg : args)
            arg = arg == "ROOT"    ? root_
                : arg == "SCRIPTS" ? scripts_
                : arg == "NOROOT"  ? missing
                : arg == "OUT"     ? out
                                   : arg;
        expected_error.replace("NOROOT", missing);
        const ToolResult result = run_tool("pkgbuild", args);
        QCOMPARE(result.exit_code, 1);
        QCOMPARE(QString::fromUtf8(result.err), expected_error);
        QVERIFY(!QFileInfo::exists(out));
        QVERIFY(
            QDir(dir_.path()).entryList({".pkgbuild-part*", ".refused.pkg*"}, QDir::Files | QDir::Hidden).isEmpty());
    }
};

QTEST_GUILESS_MAIN(PkgbuildTest)
#include "tst_pkgbuild.moc"
