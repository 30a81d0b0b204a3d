#include "tool_runner.h"

#include "hostile_package.h"
#include "receipts_folder.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using ScriptItems = std::vector<PayloadItem>;
Q_DECLARE_METATYPE(ScriptItems)

namespace {
const QString kSample = QStringLiteral(MAC_MADE_DIR "/sample-product.pkg");

// An identifier long enough that a backtracking engine never finishes `(.*)*Q` on it.
const std::string kLongIdentifier = "com.example." + std::string(40, 'x');

// A volume whose receipts folder holds a few packages, found through --volume (the
// receipts-folder override is taken out of the environment).
struct ReceiptsVolume {
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    ReceiptsVolume()
    {
        env.remove("CRATEMOOR_RECEIPTS_DIR");
        const std::string receipts = dir.path().toStdString() + "/var/db/receipts";
        QDir().mkpath(QString::fromStdString(receipts));
        for (const std::string& id : {std::string("com.apple.pkg.Safari"), std::string("com.example.tool"),
                                      std::string("org.example.lib"), std::string("b-c"), kLongIdentifier}) {
            mactools::Receipt receipt;
            receipt.identifier = id;
            receipt.version = "1.0";
            const std::vector<PayloadItem> tool_files{folder_item("."), folder_item("./opt"), folder_item("./opt/bin"),
                                                      file_item("./opt/bin/tool"), link_item("./opt/link", "bin/tool")};
            mactools::write_receipt(
                receipts, receipt,
                bom_listing(id == "com.example.tool" ? tool_files : std::vector<PayloadItem>{folder_item(".")}));
        }
    }

    QString path() const { return dir.path(); }
};

// Runs pkgutil and fails the test if it has not ended within a generous guard time:
// a hang shows up as a failure, never as an empty listing.
ToolResult run_pkgutil_to_the_end(const QStringList& args, const QProcessEnvironment& env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(tool_path("pkgutil"), args);
    ToolResult result;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        result.err = "pkgutil did not end";
        return result;
    }
    result.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QStringList with_volume(QStringList args, const QString& volume)
{
    args.replaceInStrings("@VOLUME", volume);
    return args;
}
} // namespace

class PkgutilTest : public QObject {
    Q_OBJECT

private slots:
    void reads_a_mac_made_product_archive()
    {
        const ToolResult files = run_tool("pkgutil", {"--payload-files", kSample});
        QCOMPARE(files.exit_code, 0);
        QCOMPARE(files.out, QByteArray(".\n./Applications\n./Applications/hello.txt\n"));

        const ToolResult bom = run_tool("pkgutil", {"--bom", kSample});
        QCOMPARE(bom.exit_code, 0);
        const QString path = QString::fromUtf8(bom.out.trimmed());
        QCOMPARE(read_whole(path), read_whole(MAC_MADE_DIR "/sample-product-base.bom"));
        QFile::remove(path);

        const ToolResult info = run_tool("pkgutil", {"--pkg-info", kSample});
        QCOMPARE(info.exit_code, 0);
        QVERIFY(info.out.startsWith("package-id: your.app.desc.com\nversion: your_app_version\n"));
        QCOMPARE(run_tool("pkgutil", {"--pkg-info-plist", kSample}).exit_code, 0);
    }

    void reports_missing_receipts_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("pkg-info") << "--pkg-info";
        QTest::newRow("pkg-info-plist") << "--pkg-info-plist";
        QTest::newRow("files") << "--files";
        QTest::newRow("forget") << "--forget";
    }

    void reports_missing_receipts()
    {
        QFETCH(QString, command);
        QTemporaryDir receipts;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("CRATEMOOR_RECEIPTS_DIR", receipts.path());
        const ToolResult result = run_tool("pkgutil", {command, "com.example.absent"}, env);
        QCOMPARE(result.exit_code, 1);
        QCOMPARE(result.out, QByteArray());
        QCOMPARE(result.err, QByteArray("No receipt for 'com.example.absent' found at '/'.\n"));
        const ToolResult listed = run_tool("pkgutil", {"--pkgs"}, env);
        QCOMPARE(listed.exit_code, 0);
        QCOMPARE(listed.out, QByteArray());
    }

    // A path that names no package file is reported as such, not looked up as an identifier.
    void reports_a_missing_package_file_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("name"); // in the temporary folder
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("pkg-info, no file") << "--pkg-info"
                                           << "missing/file.pkg" << QByteArray("No such file or directory");
        QTest::newRow("pkg-info-plist, no file") << "--pkg-info-plist"
                                                 << "file.pkg" << QByteArray("No such file or directory");
        QTest::newRow("pkg-info, a folder") << "--pkg-info"
                                            << "." << QByteArray("not a package file");
    }

    void reports_a_missing_package_file()
    {
        QFETCH(QString, command);
        QFETCH(QString, name);
        QFETCH(QByteArray, reason);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        const ToolResult result = run_tool("pkgutil", {command, path});
        QCOMPARE(result.exit_code, 1);
        QCOMPARE(result.out, QByteArray());
        QCOMPARE(result.err, "Error: cannot read \"" + path.toUtf8() + "\": " + reason + "\n");
    }

    void refuses_what_is_not_a_package_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("text") << QByteArray("hello, this is not a package at all");
        QTest::newRow("truncated") << read_whole(kSample).left(600);
    }

    void refuses_what_is_not_a_package()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath("bad.pkg");
        make_file(path, content);
        for (const char* command : {"--payload-files", "--bom", "--pkg-info"}) {
            const ToolResult result = run_tool("pkgutil", {command, path});
            QCOMPARE(result.exit_code, 1);
            QCOMPARE(result.out, QByteArray());
            QVERIFY(result.err.contains("bad.pkg"));
        }
    }

    void expand_writes_nothing_outside_and_wants_a_new_folder()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath("expanded");
        QCOMPARE(run_tool("pkgutil", {"--expand", kSample, target}).exit_code, 0);
        QCOMPARE(read_whole(target + "/base.pkg/Bom"), read_whole(MAC_MADE_DIR "/sample-product-base.bom"));
        QVERIFY(QFileInfo(target + "/Resources/en.lproj").isDir());
        QCOMPARE(run_tool("pkgutil", {"--expand", kSample, target}).exit_code, 1);
    }

    // A component's Scripts is unpacked into a folder, as a Mac does, with the installer's
    // extractor: an archive that would write outside the folder, through a link it made
    // itself, or a device, is refused, and nothing is left of the expansion.
    void expand_unpacks_scripts_data()
    {
        QTest::addColumn<ScriptItems>("scripts");
        QTest::addColumn<QByteArray>("refusal");
        const PayloadItem preinstall{"./preinstall", S_IFREG | 0755, "#!/bin/sh\nexit 0\n"};
        QTest::newRow("scripts and a helper folder")
            << ScriptItems{folder_item("."), preinstall, folder_item("./lib"), file_item("./lib/helper")}
            << QByteArray();
        QTest::newRow("a name with ..") << ScriptItems{folder_item("."), file_item("../escaped")} << QByteArray("..");
        QTest::newRow("a file below a link the archive made")
            << ScriptItems{folder_item("."), link_item("./out", "/tmp"), file_item("./out/escaped")}
            << QByteArray("symbolic link made by this archive");
        QTest::newRow("a device") << ScriptItems{folder_item("."), char_device_item("./tty", 0405)}
                                  << QByteArray("character device");
    }

    void expand_unpacks_scripts()
    {
        QFETCH(ScriptItems, scripts);
        QFETCH(QByteArray, refusal);
        QTemporaryDir dir;
        HostilePackage package;
        package.payload = {folder_item("."), file_item("./installed.txt")};
        package.scripts = scripts;
        write_package(dir.filePath("s.pkg"), package);
        const QString target = dir.filePath("expanded");
        const ToolResult result = run_tool("pkgutil", {"--expand", dir.filePath("s.pkg"), target});
        if (!refusal.isEmpty()) {
            QCOMPARE(result.exit_code, 1);
            QVERIFY2(result.err.contains(refusal), result.err.constData());
            QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                     QStringList{"s.pkg"});
            QVERIFY(!QFileInfo::exists("/tmp/escaped"));
            return;
        }
        QVERIFY2(result.exit_code == 0, result.err.constData());
        QVERIFY(QFileInfo(target + "/Scripts").isDir());
        const QFileInfo script(target + "/Scripts/preinstall");
        QVERIFY(script.isFile() && script.isExecutable());
        QCOMPARE(read_whole(target + "/Scripts/lib/helper"), QByteArray("x"));
        QVERIFY(QFileInfo(target + "/Payload").isFile()); // the payload stays its archive
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{"expanded", "s.pkg"}));
    }

    // --expand-full unpacks each component's Payload into a folder as well, with the same
    // extractor, held to what the PackageInfo says the payload installs.
    void expand_full_unpacks_payloads()
    {
        QTemporaryDir dir;
        const QString munki = QStringLiteral(REAL_DIR "/munki-munkitools-2.8.1.2847.pkg");
        const QString target = dir.filePath("full");
        const ToolResult expanded = run_tool("pkgutil", {"--expand-full", munki, target});
        QVERIFY2(expanded.exit_code == 0, expanded.err.constData());
        const QString core = target + "/munkitools_core-2.8.1.2847.pkg";
        QCOMPARE(QDir(core).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 (QStringList{"Bom", "PackageInfo", "Payload"}));
        QVERIFY(QFileInfo(core + "/Payload/usr/local/munki/managedsoftwareupdate").isExecutable());
        // The unpacked tree is what the component's Bom (kept as stored) lists, no more and no less.
        QStringList unpacked{"."};
        QDirIterator walk(core + "/Payload", QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                          QDirIterator::Subdirectories);
        while (walk.hasNext())
            unpacked << "./" + walk.next().mid(core.size() + QStringLiteral("/Payload/").size());
        unpacked.sort();
        const ToolResult listed = run_tool("lsbom", {"-s", core + "/Bom"});
        QCOMPARE(listed.exit_code, 0);
        QStringList bom_paths = QString::fromUtf8(listed.out).split('\n', Qt::SkipEmptyParts);
        bom_paths.sort();
        QCOMPARE(unpacked, bom_paths);
        QCOMPARE(unpacked.size(), 37); // numberOfFiles of its PackageInfo
        QVERIFY(QFileInfo(target + "/munkitools_app-4.2.2759.pkg/Scripts").isDir());
    }

    // The re-signing workflow: --expand-full, change a file of a payload, --flatten-full. The
    // payload is packed again as pkgbuild packs a root and its Bom and PackageInfo follow it,
    // so the installer (which holds a payload to its Bom) installs the changed file.
    void flatten_full_packs_an_edited_payload()
    {
        QTemporaryDir dir;
        const QString munki = QStringLiteral(REAL_DIR "/munki-munkitools-2.8.1.2847.pkg");
        const QString expanded = dir.filePath("full");
        QCOMPARE(run_tool("pkgutil", {"--expand-full", munki, expanded}).exit_code, 0);
        const QString core = expanded + "/munkitools_core-2.8.1.2847.pkg";
        const QString edited = core + "/Payload/usr/local/munki/launchapp";
        const QByteArray before = read_whole(edited);
        make_file(edited, before + "# signed again\n", 0755);
        const ToolResult mac_listing = run_tool("lsbom", {"-p", "fmsc", core + "/Bom"});

        const QString flattened = dir.filePath("flattened.pkg");
        const ToolResult packed = run_tool("pkgutil", {"--flatten-full", expanded, flattened});
        QVERIFY2(packed.exit_code == 0, packed.err.constData());
        QCOMPARE(run_tool("pkgutil", {"--expand", flattened, dir.filePath("again")}).exit_code, 0);
        const QString again = dir.filePath("again/munkitools_core-2.8.1.2847.pkg");
        QVERIFY(QFileInfo(again + "/Payload").isFile()); // an archive again
        QVERIFY(read_whole(again + "/PackageInfo").contains("numberOfFiles=\"37\""));
        // The Bom lists what was packed: the Mac's entries but for the edited file and the
        // top folder's mode, which the expansion does not keep.
        QStringList mac = QString::fromUtf8(mac_listing.out).split('\n', Qt::SkipEmptyParts);
        QStringList ours
            = QString::fromUtf8(run_tool("lsbom", {"-p", "fmsc", again + "/Bom"}).out).split('\n', Qt::SkipEmptyParts);
        const auto changed = [](const QString& line) {
            return line.startsWith(".\t") || line.startsWith("./usr/local/munki/launchapp\t");
        };
        mac.erase(std::remove_if(mac.begin(), mac.end(), changed), mac.end());
        QVERIFY(ours.removeIf(changed) == 2);
        mac.sort();
        ours.sort();
        QCOMPARE(ours, mac);

        QTemporaryDir target;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("CRATEMOOR_RECEIPTS_DIR", dir.filePath("receipts"));
        env.insert("CRATEMOOR_INSTALL_LOG", dir.filePath("install.log"));
        const ToolResult installed = run_tool("installer", {"-pkg", flattened, "-target", target.path()}, env);
        QVERIFY2(installed.exit_code == 0, installed.out.constData());
        QCOMPARE(read_whole(target.filePath("usr/local/munki/launchapp")), before + "# signed again\n");
    }

    void expand_full_refuses_what_the_package_does_not_say_data()
    {
        QTest::addColumn<ScriptItems>("payload");
        QTest::addColumn<quint64>("kbytes");
        QTest::addColumn<QByteArray>("refusal");
        const PayloadItem big{"./big", S_IFREG | 0644, std::string(3u << 20, 'z')};
        QTest::newRow("a setuid file keeps no setuid bit")
            << ScriptItems{folder_item("."), {"./tool", S_IFREG | 04755, "#!/bin/sh\n"}} << quint64(4) << QByteArray();
        QTest::newRow("more bytes than install-KBytes")
            << ScriptItems{folder_item("."), big} << quint64(1)
            << QByteArray("more than the PackageInfo of \"Payload\" says it installs (3 files, 1 KiB)");
        QTest::newRow("more entries than numberOfFiles")
            << ScriptItems{folder_item("."), file_item("./a"), file_item("./b"), file_item("./c"), file_item("./d")}
            << quint64(4) << QByteArray("says it installs (3 files");
        QTest::newRow("a name with ..") << ScriptItems{folder_item("."), file_item("../escaped")} << quint64(4)
                                        << QByteArray("..");
    }

    void expand_full_refuses_what_the_package_does_not_say()
    {
        QFETCH(ScriptItems, payload);
        QFETCH(quint64, kbytes);
        QFETCH(QByteArray, refusal);
        QTemporaryDir dir;
        HostilePackage package;
        package.payload = payload;
        package.install_kbytes = kbytes;
        package.number_of_files = 3;
        write_package(dir.filePath("p.pkg"), package);
        const QString target = dir.filePath("full");
        const ToolResult result = run_tool("pkgutil", {"--expand-full", dir.filePath("p.pkg"), target});
        if (!refusal.isEmpty()) {
            QCOMPARE(result.exit_code, 1);
            QVERIFY2(result.err.contains(refusal), result.err.constData());
            QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                     QStringList{"p.pkg"});
            QVERIFY(!QFileInfo::exists(dir.filePath("escaped")));
            return;
        }
        QVERIFY2(result.exit_code == 0, result.err.constData());
        struct stat st { };
        QCOMPARE(::stat(QFile::encodeName(target + "/Payload/tool").constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0755));
    }

    // --only-files and --only-dirs shape --files; --regexp lets a receipt query take a
    // pattern where no identifier matches; --pkgs-plist lists as a property list.
    void receipt_query_options_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err"); // how standard error starts; empty: nothing written there
        QTest::newRow("--files") << QStringList{"--files", "com.example.tool"} << 0
                                 << QByteArray("opt\nopt/bin\nopt/link\nopt/bin/tool\n") << QByteArray();
        QTest::newRow("--only-files") << QStringList{"--only-files", "--files", "com.example.tool"} << 0
                                      << QByteArray("opt/link\nopt/bin/tool\n") << QByteArray();
        QTest::newRow("--only-dirs after the command") << QStringList{"--files", "com.example.tool", "--only-dirs"} << 0
                                                       << QByteArray("opt\nopt/bin\n") << QByteArray();
        QTest::newRow("--regexp, a pattern") << QStringList{"--regexp", "--files", "tool$"} << 0
                                             << QByteArray("opt\nopt/bin\nopt/link\nopt/bin/tool\n") << QByteArray();
        QTest::newRow("a pattern without --regexp")
            << QStringList{"--files", "tool$"} << 1 << QByteArray() << QByteArray("No receipt for 'tool$' found at '");
        QTest::newRow("--regexp, several receipts")
            << QStringList{"--regexp", "--pkg-info", "^(com|org)\\.example\\.(tool|lib)$"} << 0
            << QByteArray("package-id: com.example.tool\nversion: 1.0\nvolume: @VOLUME\nlocation: \ninstall-time: 0\n"
                          "package-id: org.example.lib\nversion: 1.0\nvolume: @VOLUME\nlocation: \ninstall-time: 0\n")
            << QByteArray();
        QTest::newRow("--regexp, nothing matched") << QStringList{"--regexp", "--pkg-info", "^nonesuch"} << 1
                                                   << QByteArray() << QByteArray("No receipt for '^nonesuch'");
        QTest::newRow("--pkgs-plist")
            << QStringList{"--pkgs-plist"} << 0
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<array>\n"
               "\t<string>b-c</string>\n\t<string>com.apple.pkg.Safari</string>\n\t<string>com.example.tool</string>\n"
               "\t<string>"
                + QByteArray::fromStdString(kLongIdentifier)
                + "</string>\n\t<string>org.example.lib</string>\n</array>\n</plist>\n"
            << QByteArray();
        QTest::newRow("--file-info")
            << QStringList{"--file-info", "/opt/bin/tool"} << 0
            << QByteArray("volume: @VOLUME\npath: /opt/bin/tool\n\npkgid: com.example.tool\npkg-version: 1.0\n"
                          "install-time: 0\nuid: 0\ngid: 0\nmode: 644\n")
            << QByteArray();
        QTest::newRow("--file-info, no receipt lists it")
            << QStringList{"--file-info", "/opt/other"} << 0 << QByteArray("volume: @VOLUME\npath: /opt/other\n")
            << QByteArray();
        QTest::newRow("--force is accepted")
            << QStringList{"--force", "--pkgs=^b-"} << 0 << QByteArray("b-c\n") << QByteArray();
        for (const char* refused : {"--export-plist", "--file-info-plist", "--learn", "--verify", "--pkg-groups"})
            QTest::newRow(refused) << QStringList{refused, "com.example.tool"} << 1 << QByteArray()
                                   << "pkgutil: " + QByteArray(refused) + " is not supported by this pkgutil: ";
    }

    void receipt_query_options()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exit_code);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        ReceiptsVolume volume;
        const ToolResult result = run_pkgutil_to_the_end(QStringList{"--volume", volume.path()} + args, volume.env);
        QVERIFY2(result.exit_code == exit_code, result.err.constData());
        QCOMPARE(result.out, QByteArray(out).replace("@VOLUME", volume.path().toUtf8()));
        if (err.isEmpty())
            QCOMPARE(result.err, QByteArray());
        else
            QVERIFY2(result.err.startsWith(err), result.err.constData());
    }

    // The argument after a command is its operand, even when it looks like an option:
    // an identifier typed as "--pkgs=." is looked up, not turned into a listing.
    void takes_the_argument_after_a_command_as_its_operand_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");

        const QByteArray none = QByteArray();
        auto missing = [](const char* id) { return "No receipt for '" + QByteArray(id) + "' found at '@VOLUME'.\n"; };
        QTest::newRow("--pkg-info --pkgs=.")
            << QStringList{"--volume", "@VOLUME", "--pkg-info", "--pkgs=."} << 1 << none << missing("--pkgs=.");
        QTest::newRow("--pkg-info -x") << QStringList{"--volume", "@VOLUME", "--pkg-info", "-x"} << 1 << none
                                       << missing("-x");
        QTest::newRow("--files --pkgs") << QStringList{"--volume", "@VOLUME", "--files", "--pkgs"} << 1 << none
                                        << missing("--pkgs");
        QTest::newRow("--pkg-info-plist --volume")
            << QStringList{"--volume", "@VOLUME", "--pkg-info-plist", "--volume"} << 1 << none << missing("--volume");
        QTest::newRow("--forget --pkgs=.*")
            << QStringList{"--volume", "@VOLUME", "--forget", "--pkgs=.*"} << 1 << none << missing("--pkgs=.*");
        const QByteArray info = "package-id: com.example.tool\nversion: 1.0\nvolume: @VOLUME\n";
        QTest::newRow("--volume before the command")
            << QStringList{"--volume", "@VOLUME", "--pkg-info", "com.example.tool"} << 0 << info << none;
        QTest::newRow("--volume after the operand")
            << QStringList{"--pkg-info", "com.example.tool", "--volume", "@VOLUME"} << 0 << info << none;
        QTest::newRow("command without its operand") << QStringList{"--volume", "@VOLUME", "--pkg-info"} << 1 << none
                                                     << QByteArray("pkgutil: --pkg-info needs an argument\n");
        QTest::newRow("two commands") << QStringList{"--pkgs", "--files", "com.example.tool"} << 1 << none
                                      << QByteArray("pkgutil: one command at a time: --pkgs and --files\n");
        QTest::newRow("stray operand") << QStringList{"--pkg-info", "com.example.tool", "extra"} << 1 << none
                                       << QByteArray("pkgutil: unexpected argument \"extra\"\n");
    }

    void takes_the_argument_after_a_command_as_its_operand()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exit_code);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        ReceiptsVolume volume;
        const QByteArray volume_path = volume.path().toUtf8();
        const ToolResult result = run_pkgutil_to_the_end(with_volume(args, volume.path()), volume.env);
        QCOMPARE(result.exit_code, exit_code);
        QVERIFY2(result.out.startsWith(out.replace("@VOLUME", volume_path)), result.out.constData());
        if (out.isEmpty())
            QCOMPARE(result.out, QByteArray());
        // A usage error prints the message, then the usage.
        QVERIFY2(result.err.startsWith(err.replace("@VOLUME", volume_path)), result.err.constData());
        if (exit_code == 0 || err.startsWith("No receipt"))
            QCOMPARE(result.err, err);
        // Nothing was forgotten or listed in passing.
        const ToolResult listed = run_pkgutil_to_the_end({"--volume", volume.path(), "--pkgs"}, volume.env);
        QCOMPARE(listed.out.count('\n'), 5);
    }

    // --pkgs=REGEXP takes POSIX extended regular expressions, matched anywhere in the
    // identifier, and ends on patterns that make a backtracking engine run for ever.
    void lists_the_packages_a_pattern_matches_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QByteArray>("out");

        const QByteArray long_id = QByteArray::fromStdString(kLongIdentifier) + "\n";
        QTest::newRow("escaped dots") << "com\\.apple\\..*" << 0 << QByteArray("com.apple.pkg.Safari\n");
        QTest::newRow("anchored start") << "^org\\." << 0 << QByteArray("org.example.lib\n");
        QTest::newRow("alternation and end anchor")
            << "tool$|lib$" << 0 << QByteArray("com.example.tool\norg.example.lib\n");
        QTest::newRow("bracket and class") << "^[ab]-[[:alpha:]]$" << 0 << QByteArray("b-c\n");
        QTest::newRow("unanchored middle") << "example" << 0 << "com.example.tool\n" + long_id + "org.example.lib\n";
        QTest::newRow("interval") << "x{40}" << 0 << long_id;
        QTest::newRow("nested star, no match") << "(.*)*Q" << 0 << QByteArray();
        QTest::newRow("nested star, some match") << "(.*)*Q|(x+)+$" << 0 << long_id;
        QTest::newRow("unbalanced parenthesis") << "(com" << 1 << QByteArray();
        QTest::newRow("Perl class is not POSIX") << "\\d" << 1 << QByteArray();
    }

    void lists_the_packages_a_pattern_matches()
    {
        QFETCH(QString, pattern);
        QFETCH(int, exit_code);
        QFETCH(QByteArray, out);
        ReceiptsVolume volume;
        const ToolResult result = run_pkgutil_to_the_end({"--volume", volume.path(), "--pkgs=" + pattern}, volume.env);
        QCOMPARE(result.exit_code, exit_code);
        QCOMPARE(result.out, out);
        if (exit_code == 0)
            QCOMPARE(result.err, QByteArray());
        else
            QVERIFY2(result.err.startsWith("pkgutil: bad regular expression \"" + pattern.toUtf8() + "\": "),
                     result.err.constData());
    }
};

QTEST_GUILESS_MAIN(PkgutilTest)
#include "tst_pkgutil.moc"
