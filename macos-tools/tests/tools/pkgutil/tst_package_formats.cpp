// What Mac-made packages hold and the stand-ins must read and write alike: bzip2
// members, members stored without data, pkgutil --flatten, and the Bom and Payload
// records pkgbuild writes for symbolic links and Mach-O executables.

#include "bom.h"
#include "bom_bytes.h"
#include "bzip2_codec.h"
#include "cpio_reader.h"
#include "gunzip_source.h"
#include "hostile_xar.h"
#include "tool_runner.h"
#include "xar_writer.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <memory>
#include <unistd.h>

namespace {

const QString kRealDir = QStringLiteral(REAL_DIR);

QStringList real_packages()
{
    return {kRealDir + "/munki-munkitools-2.8.1.2847.pkg", kRealDir + "/arcade-SimpleInstaller.pkg",
            kRealDir + "/arcade-WithApp.pkg", kRealDir + "/arcade-WithAppInstaller.pkg",
            QStringLiteral(MAC_MADE_DIR "/sample-product.pkg")};
}

std::vector<std::uint8_t> bytes_of(const QString& path)
{
    const QByteArray data = read_whole(path);
    return std::vector<std::uint8_t>(data.begin(), data.end());
}

// The expanded component at `dir` packed again with Bom and PackageInfo stored as
// bzip2, as Apple's own packages store them, and Payload as it is.
void write_bzip2_package(const QString& dir, const QString& out)
{
    std::vector<mactools::xar::MemberSource> members(3);
    members[0].name = "Bom";
    members[0].bytes = bytes_of(dir + "/Bom");
    members[1].name = "Payload";
    members[1].bytes = bytes_of(dir + "/Payload");
    members[2].name = "PackageInfo";
    members[2].bytes = bytes_of(dir + "/PackageInfo");
    for (const int i : {0, 2}) {
        members[i].compress = true;
        members[i].compression = mactools::xar::MemberCompression::bzip2;
    }
    const int fd = ::open(QFile::encodeName(out).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    QVERIFY(fd >= 0);
    mactools::xar::write_archive(fd, out.toStdString(), "2024-01-01T00:00:00", members);
    ::close(fd);
}

// A member element with the given encoding and no checksums.
QByteArray encoded_member(int id, const QByteArray& name, std::uint64_t offset, std::uint64_t length,
                          std::uint64_t size, const QByteArray& encoding)
{
    return "<file id=\"" + QByteArray::number(id) + "\"><name>" + name + "</name><type>file</type><data><offset>"
        + QByteArray::number(qulonglong(offset)) + "</offset><length>" + QByteArray::number(qulonglong(length))
        + "</length><size>" + QByteArray::number(qulonglong(size)) + "</size><encoding style=\"" + encoding
        + "\"/></data></file>";
}

void write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

QByteArray bzip2_of(const QByteArray& data)
{
    const auto packed
        = mactools::bzip2_compress(reinterpret_cast<const std::uint8_t*>(data.constData()), std::size_t(data.size()));
    return QByteArray(reinterpret_cast<const char*>(packed.data()), qsizetype(packed.size()));
}

QStringList files_below(const QString& root)
{
    QStringList out;
    for (const QString& line : describe_tree(root, false))
        out << line;
    return out;
}

} // namespace

class TestPackageFormats : public QObject {
    Q_OBJECT

private slots:
    // A fresh folder for every test and every row of a table.
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }
    void bzip2_members_read_and_install();
    void damaged_bzip2_member_refused_data();
    void damaged_bzip2_member_refused();
    void expand_writes_member_without_data();
    void flatten_round_trip_data();
    void flatten_round_trip();
    void flattened_component_installs();
    void flattened_scripts_run();
    void flatten_refuses_data();
    void flatten_refuses();
    void symlink_mode_as_on_a_mac();
    void macho_records_as_on_a_mac();

private:
    QString path(const QString& name) const { return dir_->filePath(name); }
    std::unique_ptr<QTemporaryDir> dir_;
};

void TestPackageFormats::bzip2_members_read_and_install()
{
    make_file(path("root/Applications/Tool.app/Contents/Info.plist"), "<plist/>");
    make_file(path("root/Applications/Tool.app/Contents/empty"), "");
    QCOMPARE(run_tool("pkgbuild",
                      {"--root", path("root"), "--identifier", "com.example.bz", "--version", "3.1",
                       "--install-location", "/", path("plain.pkg")})
                 .exit_code,
             0);
    QCOMPARE(run_tool("pkgutil", {"--expand", path("plain.pkg"), path("plain")}).exit_code, 0);
    write_bzip2_package(path("plain"), path("bz.pkg"));

    // Every query reads the bzip2 members as it reads the zlib ones.
    for (const QString command : {"--payload-files", "--pkg-info", "--pkg-info-plist"}) {
        const ToolResult plain = run_tool("pkgutil", {command, path("plain.pkg")});
        const ToolResult bz = run_tool("pkgutil", {command, path("bz.pkg")});
        QCOMPARE(bz.exit_code, 0);
        QCOMPARE(bz.out, plain.out);
    }
    QCOMPARE(run_tool("pkgutil", {"--expand", path("bz.pkg"), path("bz")}).exit_code, 0);
    QCOMPARE(files_below(path("bz")), files_below(path("plain")));
    if (QStandardPaths::findExecutable("bsdtar").isEmpty())
        SKIP_OR_FAIL_IN_CI("bsdtar is not installed");
    const ToolResult independent = run_tool("bsdtar", {"-xOf", path("bz.pkg"), "PackageInfo"});
    QCOMPARE(independent.exit_code, 0);
    QCOMPARE(independent.out, read_whole(path("plain/PackageInfo")));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("CRATEMOOR_RECEIPTS_DIR", path("receipts"));
    env.insert("CRATEMOOR_INSTALL_LOG", path("install.log"));
    QDir().mkpath(path("target"));
    const ToolResult installed = run_tool("installer", {"-pkg", path("bz.pkg"), "-target", path("target")}, env);
    QVERIFY2(installed.exit_code == 0, installed.err.constData());
    QCOMPARE(read_whole(path("target/Applications/Tool.app/Contents/Info.plist")), QByteArray("<plist/>"));
    QVERIFY(QFileInfo::exists(path("target/Applications/Tool.app/Contents/empty")));
}

void TestPackageFormats::damaged_bzip2_member_refused_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<qulonglong>("stated_size");
    QTest::addColumn<QByteArray>("message");

    const QByteArray info = "<pkg-info identifier=\"com.example.x\" version=\"1\" install-location=\"/\"/>";
    // Byte 11 lies in the first block's CRC ("BZh9", the six-byte block magic, then
    // the CRC): the data decodes in full, and the check at the block's end fails.
    QByteArray flipped = bzip2_of(info.repeated(20));
    flipped[11] = char(flipped[11] ^ 0x55);
    QTest::newRow("damaged") << flipped << qulonglong(info.size() * 20) << QByteArray("bzip2 data is damaged");
    QTest::newRow("truncated") << bzip2_of(info.repeated(20)).left(30) << qulonglong(info.size() * 20)
                               << QByteArray("bzip2 data is truncated");
    // 64 MiB of zeros in a few hundred bytes, claiming to be small: cut off at the
    // stated size, never decoded whole.
    QTest::newRow("decodes past its stated size") << bzip2_of(QByteArray(64 << 20, '\0')) << qulonglong(info.size())
                                                  << QByteArray("decodes to more than its stated size");
}

void TestPackageFormats::damaged_bzip2_member_refused()
{
    QFETCH(QByteArray, stored);
    QFETCH(qulonglong, stated_size);
    QFETCH(QByteArray, message);
    const QByteArray toc
        = encoded_member(1, "PackageInfo", 20, std::uint64_t(stored.size()), stated_size, "application/x-bzip2");
    write_bytes(path("bad.pkg"), hostile::raw_xar(toc, stored));
    for (const QStringList& args :
         {QStringList{"--pkg-info", path("bad.pkg")}, QStringList{"--expand", path("bad.pkg"), path("out")}}) {
        const ToolResult result = run_tool("pkgutil", args);
        QCOMPARE(result.exit_code, 1);
        QVERIFY2(result.err.contains(message), result.err.constData());
    }
    QVERIFY(!QFileInfo::exists(path("out/PackageInfo")));
}

// A member stored without <data> is an empty file, and --expand writes it.
void TestPackageFormats::expand_writes_member_without_data()
{
    const QByteArray info = "<pkg-info identifier=\"com.example.e\" version=\"1\"/>";
    const QByteArray toc = "<file id=\"1\"><name>Resources</name><type>directory</type>"
                           "<file id=\"2\"><name>empty.txt</name><type>file</type><mode>0644</mode></file></file>"
        + hostile::raw_member(3, "PackageInfo", 20, std::uint64_t(info.size()));
    write_bytes(path("e.pkg"), hostile::raw_xar(toc, info));
    QCOMPARE(run_tool("pkgutil", {"--expand", path("e.pkg"), path("e")}).exit_code, 0);
    const QFileInfo empty(path("e/Resources/empty.txt"));
    QVERIFY(empty.isFile());
    QCOMPARE(empty.size(), 0);
    QCOMPARE(read_whole(path("e/PackageInfo")), info);
}

void TestPackageFormats::flatten_round_trip_data()
{
    QTest::addColumn<QString>("package");
    for (const QString& package : real_packages())
        QTest::newRow(qPrintable(QFileInfo(package).fileName())) << package;
}

// --expand then --flatten gives a package whose members have the same bytes, which
// the independent readers accept as well.
void TestPackageFormats::flatten_round_trip()
{
    QFETCH(QString, package);
    QCOMPARE(run_tool("pkgutil", {"--expand", package, path("x")}).exit_code, 0);
    const ToolResult flattened = run_tool("pkgutil", {"--flatten", path("x"), path("again.pkg")});
    QVERIFY2(flattened.exit_code == 0, flattened.err.constData());
    QCOMPARE(run_tool("pkgutil", {"--expand", path("again.pkg"), path("y")}).exit_code, 0);
    QCOMPARE(files_below(path("y")), files_below(path("x")));
    // The components may come in another order (the folder's, sorted): compare the lines.
    const auto lines = [](const QByteArray& text) {
        QList<QByteArray> out = text.split('\n');
        std::sort(out.begin(), out.end());
        return out;
    };
    for (const QString query : {"--payload-files", "--pkg-info"})
        QCOMPARE(lines(run_tool("pkgutil", {query, path("again.pkg")}).out),
                 lines(run_tool("pkgutil", {query, package}).out));

    if (QStandardPaths::findExecutable("bsdtar").isEmpty() || QStandardPaths::findExecutable("7zz").isEmpty())
        SKIP_OR_FAIL_IN_CI("bsdtar or 7zz is not installed");
    QCOMPARE(run_tool("bsdtar", {"-xf", path("again.pkg"), "-C", (QDir().mkpath(path("z")), path("z"))}).exit_code, 0);
    // The readers see the members as stored: a Scripts folder of the expansion is one
    // archive member there, and bsdtar unpacks that archive to the same files.
    QStringList expanded = files_below(path("x"));
    QStringList stored = files_below(path("z"));
    for (const QString& line : files_below(path("x")).filter(QRegularExpression("/Scripts 40\\d+$"))) {
        const QString scripts = line.section(' ', 0, 0);
        expanded.erase(std::remove_if(expanded.begin(), expanded.end(),
                                      [&](const QString& l) {
                                          return l.startsWith(scripts + " ") || l.startsWith(scripts + "/");
                                      }),
                       expanded.end());
        stored.erase(
            std::remove_if(stored.begin(), stored.end(), [&](const QString& l) { return l.startsWith(scripts + " "); }),
            stored.end());
        const QString unpacked = path("z-scripts") + scripts;
        QDir().mkpath(unpacked);
        QCOMPARE(run_tool("bsdtar", {"-xf", path("z") + scripts, "-C", unpacked}).exit_code, 0);
        QCOMPARE(
            QStringList(files_below(unpacked)).replaceInStrings(QRegularExpression("^(\\S+) \\d+"), "\\1"),
            QStringList(files_below(path("x") + scripts)).replaceInStrings(QRegularExpression("^(\\S+) \\d+"), "\\1"));
    }
    QCOMPARE(stored, expanded);
    const ToolResult tested = run_tool("7zz", {"t", path("again.pkg")});
    QVERIFY2(tested.exit_code == 0 && tested.out.contains("Everything is Ok"), tested.out.constData());
}

void TestPackageFormats::flattened_component_installs()
{
    QCOMPARE(run_tool("pkgutil", {"--expand", kRealDir + "/arcade-WithApp.pkg", path("x")}).exit_code, 0);
    QCOMPARE(run_tool("pkgutil", {"--flatten", path("x"), path("again.pkg")}).exit_code, 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("CRATEMOOR_RECEIPTS_DIR", path("receipts"));
    env.insert("CRATEMOOR_INSTALL_LOG", path("install.log"));
    QDir().mkpath(path("target"));
    const ToolResult installed = run_tool("installer", {"-pkg", path("again.pkg"), "-target", path("target")}, env);
    QVERIFY2(installed.exit_code == 0, installed.err.constData());
    QVERIFY(!describe_tree(path("target"), false).filter("Info.plist").isEmpty());
}

// A package expanded the Mac's way (Scripts a folder) and flattened again keeps its
// scripts: the installer runs the postinstall, which writes beside the payload.
void TestPackageFormats::flattened_scripts_run()
{
    make_file(path("root/opt/tool/readme"), "tool");
    make_file(path("scripts/postinstall"), "#!/bin/sh\n. ./lib/common.sh\necho \"$greeting\" > \"$3/opt/tool/ran\"\n",
              0755);
    make_file(path("scripts/lib/common.sh"), "greeting=postinstall\n");
    QCOMPARE(run_tool("pkgbuild",
                      {"--root", path("root"), "--scripts", path("scripts"), "--identifier", "com.example.post",
                       "--version", "1", "--install-location", "/", path("p.pkg")})
                 .exit_code,
             0);
    QCOMPARE(run_tool("pkgutil", {"--expand", path("p.pkg"), path("x")}).exit_code, 0);
    QVERIFY(QFileInfo(path("x/Scripts/postinstall")).isExecutable());
    QCOMPARE(read_whole(path("x/Scripts/lib/common.sh")), QByteArray("greeting=postinstall\n"));
    const ToolResult flattened = run_tool("pkgutil", {"--flatten", path("x"), path("again.pkg")});
    QVERIFY2(flattened.exit_code == 0, flattened.err.constData());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("CRATEMOOR_RECEIPTS_DIR", path("receipts"));
    env.insert("CRATEMOOR_INSTALL_LOG", path("install.log"));
    QDir().mkpath(path("target"));
    const ToolResult installed = run_tool("installer", {"-pkg", path("again.pkg"), "-target", path("target")}, env);
    QVERIFY2(installed.exit_code == 0, installed.err.constData());
    QCOMPARE(read_whole(path("target/opt/tool/ran")), QByteArray("postinstall\n"));
}

void TestPackageFormats::flatten_refuses_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("link pointing outside") << "outside" << QByteArray("is a symbolic link");
    QTest::newRow("link pointing inside") << "inside" << QByteArray("is a symbolic link");
    QTest::newRow("not an expanded package") << "bare" << QByteArray("not an expanded package");
    QTest::newRow("a payload unpacked into a folder") << "payload folder" << QByteArray("Payload as a file");
    QTest::newRow("a link outside a Scripts folder") << "resource link" << QByteArray("is a symbolic link");
    QTest::newRow("no such folder") << "missing" << QByteArray("cannot examine");
}

// Refused with a message and exit 1, and nothing written at the package's path (nor
// a temporary file beside it).
void TestPackageFormats::flatten_refuses()
{
    QFETCH(QString, setup);
    QFETCH(QByteArray, message);
    const QString src = path("src");
    if (setup != "missing") {
        make_file(src + "/Resources/en.lproj/welcome.txt", "hello");
        if (setup != "bare")
            make_file(src + "/Distribution", "<installer-gui-script/>");
        make_file(path("secret"), "outside");
    }
    if (setup == "outside")
        QVERIFY(QFile::link(path("secret"), src + "/Resources/link"));
    if (setup == "inside")
        QVERIFY(QFile::link("en.lproj/welcome.txt", src + "/Resources/link"));
    if (setup == "payload folder")
        make_file(src + "/base.pkg/Payload/Applications/hello.txt", "hello");
    // Links are packed inside a component's Scripts folder only: Resources/Scripts is none.
    if (setup == "resource link")
        QVERIFY(QFile::link("../en.lproj/welcome.txt",
                            (QDir().mkpath(src + "/Resources/Scripts"), src + "/Resources/Scripts/link")));
    QDir().mkpath(path("out"));
    const ToolResult result = run_tool("pkgutil", {"--flatten", src, path("out/p.pkg")});
    QCOMPARE(result.exit_code, 1);
    QVERIFY2(result.err.startsWith("pkgutil: ") && result.err.contains(message), result.err.constData());
    QCOMPARE(QDir(path("out")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

// A Mac archives a symbolic link with mode 120755, in the Bom and in the Payload alike.
void TestPackageFormats::symlink_mode_as_on_a_mac()
{
    make_file(path("root/opt/tool/bin/real"), "#!/bin/sh\n", 0755);
    QVERIFY(QFile::link("real", path("root/opt/tool/bin/alias")));
    QCOMPARE(run_tool("pkgbuild",
                      {"--root", path("root"), "--identifier", "com.example.link", "--version", "1",
                       "--install-location", "/", path("l.pkg")})
                 .exit_code,
             0);
    QCOMPARE(run_tool("pkgutil", {"--expand", path("l.pkg"), path("l")}).exit_code, 0);

    const std::vector<std::uint8_t> bom = bytes_of(path("l/Bom"));
    const auto entries = mactools::bom::read_bom(bom.data(), bom.size());
    const auto link
        = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.path == "./opt/tool/bin/alias"; });
    QVERIFY(link != entries.end());
    QCOMPARE(link->mode, std::uint16_t(0120755));
    QCOMPARE(link->link_target, std::string("real"));

    const std::vector<std::uint8_t> payload = bytes_of(path("l/Payload"));
    mactools::MemorySource raw(payload.data(), payload.size());
    mactools::GunzipSource gunzip(raw, "Payload");
    mactools::cpio::Reader reader(gunzip);
    mactools::cpio::Entry entry;
    bool seen = false;
    while (reader.next(entry))
        if (entry.name == "./opt/tool/bin/alias") {
            QCOMPARE(entry.mode, std::uint32_t(0120755));
            QCOMPARE(entry.link_target, std::string("real"));
            seen = true;
        }
    QVERIFY(seen);
}

// The munki app component's payload, packed again by pkgbuild, gives the Mac's records
// for its thin and universal executables, and the Mac's per-architecture totals.
void TestPackageFormats::macho_records_as_on_a_mac()
{
    if (QStandardPaths::findExecutable("bsdtar").isEmpty())
        SKIP_OR_FAIL_IN_CI("bsdtar is not installed");
    const QString component = path("x/munkitools_app-4.2.2759.pkg");
    QCOMPARE(run_tool("pkgutil", {"--expand", kRealDir + "/munki-munkitools-2.8.1.2847.pkg", path("x")}).exit_code, 0);
    QDir().mkpath(path("root"));
    QCOMPARE(run_tool("bsdtar", {"-xf", component + "/Payload", "-C", path("root")}).exit_code, 0);
    QCOMPARE(run_tool("pkgbuild",
                      {"--root", path("root"), "--identifier", "com.example.munki", "--version", "1",
                       "--install-location", "/", path("ours.pkg")})
                 .exit_code,
             0);
    QCOMPARE(run_tool("pkgutil", {"--expand", path("ours.pkg"), path("ours")}).exit_code, 0);

    const std::vector<std::uint8_t> mac_bom = bytes_of(component + "/Bom");
    const std::vector<std::uint8_t> our_bom = bytes_of(path("ours/Bom"));
    const auto executables = [](const std::vector<std::uint8_t>& bom) {
        std::map<std::string, mactools::bom::Entry> out;
        for (const auto& e : mactools::bom::read_bom(bom.data(), bom.size()))
            if (e.executable != mactools::bom::ExecutableKind::None)
                out[e.path] = e;
        return out;
    };
    const auto mac = executables(mac_bom), ours = executables(our_bom);
    QCOMPARE(mac.size(), std::size_t(3)); // two thin, one universal
    QCOMPARE(ours.size(), mac.size());
    for (const auto& [path_name, expected] : mac) {
        const auto found = ours.find(path_name);
        QVERIFY2(found != ours.end(), path_name.c_str());
        QCOMPARE(found->second.executable, expected.executable);
        QVERIFY2(found->second.slices == expected.slices, path_name.c_str());
        QCOMPARE(found->second.checksum, expected.checksum);
    }
    // BomInfo: the totals of plain files and links, of x86_64 and of i386 slices.
    const auto info = [](const std::vector<std::uint8_t>& bom) {
        const QByteArray bytes(reinterpret_cast<const char*>(bom.data()), qsizetype(bom.size()));
        const bomtest::Block b = bomtest::block(bytes, bomtest::variable(bytes, "BomInfo"));
        return bytes.mid(b.offset, b.length).toHex();
    };
    QCOMPARE(info(our_bom), info(mac_bom));
}

QTEST_GUILESS_MAIN(TestPackageFormats)
#include "tst_package_formats.moc"
