// productbuild end to end: product archives from component packages and from a
// Distribution, read back by bsdtar, 7-Zip, our xar reader and the installer, held
// against product archives made on a Mac; signing, and the inputs it refuses.
#include "test_signing_chain.h"
#include "tool_runner.h"

#include "flat_package.h"
#include "xar_archive.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

bool have(const char* program)
{
    return !QStandardPaths::findExecutable(QLatin1String(program)).isEmpty();
}

// `actual` against `expected` line by line, so that a failure names the first line that differs.
void compare_lines(const QByteArray& actual, const QByteArray& expected)
{
    const QList<QByteArray> actual_lines = actual.split('\n'), expected_lines = expected.split('\n');
    for (int i = 0; i < std::min(actual_lines.size(), expected_lines.size()); ++i)
        QCOMPARE(actual_lines[i], expected_lines[i]);
    QCOMPARE(actual, expected);
}

void put_le(QByteArray& out, std::uint32_t value)
{
    for (int shift = 0; shift <= 24; shift += 8)
        out.append(char((value >> shift) & 0xff));
}

void put_be(QByteArray& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xff));
}

constexpr std::uint32_t kX86_64 = 0x01000007, kArm64 = 0x0100000C, kI386 = 7, kPowerPc = 18;

// A thin 64-bit little-endian Mach-O file for `cpu_type`, padded to 4 KiB.
QByteArray thin_mach_o(std::uint32_t cpu_type)
{
    QByteArray out;
    put_le(out, 0xFEEDFACF);
    put_le(out, cpu_type);
    put_le(out, 3);
    out.append(QByteArray(4096 - out.size(), 'm'));
    return out;
}

// A universal file holding a thin slice for each of `cpu_types`, each at a 4 KiB boundary.
QByteArray universal_mach_o(const std::vector<std::uint32_t>& cpu_types)
{
    QByteArray out;
    put_be(out, 0xCAFEBABE);
    put_be(out, std::uint32_t(cpu_types.size()));
    for (std::size_t i = 0; i < cpu_types.size(); ++i)
        for (const std::uint32_t field : {cpu_types[i], 3u, std::uint32_t(4096 * (i + 1)), 4096u, 12u})
            put_be(out, field);
    for (const std::uint32_t cpu_type : cpu_types) {
        out.append(QByteArray(((out.size() + 4095) / 4096) * 4096 - out.size(), '\0'));
        out += thin_mach_o(cpu_type);
    }
    return out;
}

QStringList sorted_lines(const QByteArray& text)
{
    QStringList lines = QString::fromUtf8(text).split('\n', Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

// "path encoding length size archived-checksum extracted-checksum" for each member
// with bytes, "path directory" for folders: what copying a member as stored keeps.
QStringList stored_members(const QString& package, const QString& under = {})
{
    const mactools::xar::Archive archive(package.toStdString());
    QStringList lines;
    for (const mactools::xar::FileEntry& file : archive.toc().files) {
        QString path = QString::fromStdString(file.path);
        if (!under.isEmpty()) {
            if (!path.startsWith(under + "/"))
                continue;
            path = path.mid(under.size() + 1);
        }
        if (!file.data) {
            lines << path + " " + QString::fromStdString(file.type);
            continue;
        }
        const mactools::xar::DataRef& data = *file.data;
        lines << QStringLiteral("%1 %2 %3 %4 %5 %6")
                     .arg(path, QString::fromStdString(data.encoding))
                     .arg(data.length)
                     .arg(data.size)
                     .arg(QString::fromStdString(data.archived_checksum),
                          QString::fromStdString(data.extracted_checksum));
    }
    lines.sort();
    return lines;
}

// A member's decoded bytes, read through our xar reader (which checks its checksums).
QByteArray member_of(const QString& package, const QString& path)
{
    const mactools::xar::Archive archive(package.toStdString());
    const mactools::xar::FileEntry* file = archive.find(path.toStdString());
    if (!file)
        return "(missing " + path.toUtf8() + ")";
    const auto bytes = archive.read_member(*file, 16u << 20);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

mactools::PackageInfo package_info_of(const QString& package)
{
    const mactools::FlatPackage flat(package.toStdString());
    return flat.read_package_info(flat.components().front());
}

// The files and folders in `folder`, hidden ones included: what a refused run must leave as it was.
QStringList entries_of(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class ProductbuildTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void synthesizes_the_distribution();
    void declares_the_host_architectures_data();
    void declares_the_host_architectures();
    void writes_the_product_archive();
    void independent_readers_list_the_members();
    void installs_every_component();
    void adds_resources_quietly();
    void completes_a_given_distribution_data();
    void completes_a_given_distribution();
    void rebuilds_a_mac_made_product_archive();
    void wraps_a_bundle_as_its_own_component();
    void signs_the_product();
    void refuses_unusable_inputs_data();
    void refuses_unusable_inputs();

private:
    QProcessEnvironment environment() const;
    ToolResult productbuild(const QStringList& args) const
    {
        return run_tool(QStringLiteral("productbuild"), args, environment());
    }
    QString path(const QString& name) const { return work_.filePath(name); }
    QByteArray embedded_distribution() const;

    QTemporaryDir work_;
    QString app_pkg_, tools_pkg_, product_, synthesized_;
};

QProcessEnvironment ProductbuildTest::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SOURCE_DATE_EPOCH"), QStringLiteral("1700000000"));
    env.insert(QStringLiteral("CRATEMOOR_KEYCHAIN_DIR"), path("keychain"));
    env.remove(QStringLiteral("CRATEMOOR_TRUST_SYSTEM_CERTS"));
    env.insert(QStringLiteral("CRATEMOOR_RECEIPTS_DIR"), path("receipts"));
    env.insert(QStringLiteral("CRATEMOOR_INSTALL_LOG"), path("install.log"));
    return env;
}

// Two component packages: an application with a nested plug-in and a postinstall
// script, and a command-line tool without bundles.
void ProductbuildTest::initTestCase()
{
    QVERIFY(work_.isValid());
    const QString plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                          "<key>CFBundleIdentifier</key><string>%1</string>"
                          "<key>CFBundleShortVersionString</key><string>1.2</string>"
                          "<key>CFBundleVersion</key><string>42</string></dict></plist>\n";
    const QString app_root = path("app-root");
    make_file(app_root + "/Applications/Foo & Bar.app/Contents/Info.plist", plist.arg("com.example.foo").toUtf8());
    make_file(app_root + "/Applications/Foo & Bar.app/Contents/MacOS/foo", "#!/bin/sh\necho foo\n", 0755);
    make_file(path("scripts/postinstall"), "#!/bin/sh\nexit 0\n", 0755);
    app_pkg_ = path("packages/app.pkg");
    QDir().mkpath(path("packages"));
    ToolResult built = run_tool(QStringLiteral("pkgbuild"),
                                {"--root", app_root, "--identifier", "com.example.app", "--version", "2.0", "--scripts",
                                 path("scripts"), "--quiet", app_pkg_},
                                environment());
    QVERIFY2(built.exit_code == 0, built.err.constData());

    make_file(path("tools-root/usr/local/bin/tool"), QByteArray(5000, 'x'), 0755);
    tools_pkg_ = path("packages/tools.pkg");
    built = run_tool(QStringLiteral("pkgbuild"),
                     {"--root", path("tools-root"), "--identifier", "com.example.tools", "--version", "1.0",
                      "--install-location", "/opt", "--quiet", tools_pkg_},
                     environment());
    QVERIFY2(built.exit_code == 0, built.err.constData());

    product_ = path("product.pkg");
    const ToolResult product = productbuild({"--package", app_pkg_, "--package", tools_pkg_, "--identifier",
                                             "com.example.product", "--version", "3.1", product_});
    QVERIFY2(product.exit_code == 0, product.err.constData());
    QCOMPARE(product.out, "productbuild: Wrote product to " + product_.toUtf8() + "\n");

    synthesized_ = path("synthesized.xml");
    const ToolResult synthesized
        = productbuild({"--synthesize", "--package", app_pkg_, "--package", tools_pkg_, "--identifier",
                        "com.example.product", "--version", "3.1", synthesized_});
    QVERIFY2(synthesized.exit_code == 0, synthesized.err.constData());
    QCOMPARE(synthesized.out, "productbuild: Wrote synthesized distribution to " + synthesized_.toUtf8() + "\n");
}

// --synthesize writes the Distribution as a Mac does, for editing and handing back with
// --distribution: a stub pkg-ref per package, the product, the options (with the host
// architectures), the outline, and the packages by file name with onConclusion="none".
void ProductbuildTest::synthesizes_the_distribution()
{
    const QByteArray expected
        = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
          "<installer-gui-script minSpecVersion=\"1\">\n"
          "    <pkg-ref id=\"com.example.app\"/>\n"
          "    <pkg-ref id=\"com.example.tools\"/>\n"
          "    <product id=\"com.example.product\" version=\"3.1\"/>\n"
          "    <options customize=\"never\" require-scripts=\"false\" "
          "hostArchitectures=\"x86_64,arm64\"/>\n"
          "    <choices-outline>\n"
          "        <line choice=\"default\">\n"
          "            <line choice=\"com.example.app\"/>\n"
          "            <line choice=\"com.example.tools\"/>\n"
          "        </line>\n"
          "    </choices-outline>\n"
          "    <choice id=\"default\"/>\n"
          "    <choice id=\"com.example.app\" visible=\"false\">\n"
          "        <pkg-ref id=\"com.example.app\"/>\n"
          "    </choice>\n"
          "    <choice id=\"com.example.tools\" visible=\"false\">\n"
          "        <pkg-ref id=\"com.example.tools\"/>\n"
          "    </choice>\n"
          "    <pkg-ref id=\"com.example.app\" version=\"2.0\" onConclusion=\"none\">app.pkg</pkg-ref>\n"
          "    <pkg-ref id=\"com.example.tools\" version=\"1.0\" onConclusion=\"none\">tools.pkg</pkg-ref>\n"
          "</installer-gui-script>\n";
    compare_lines(read_whole(synthesized_), expected);

    // Handed back with --distribution (edited, as build scripts do), it names the packages
    // beside it; the product's Distribution refers to them inside the archive and gains
    // their sizes, and the product installs.
    QByteArray edited = read_whole(synthesized_);
    edited.replace(">tools.pkg</pkg-ref>", ">file:./tools.pkg</pkg-ref>");
    edited.replace("<choice id=\"default\"/>", "<choice id=\"default\" title=\"Foo &amp; Tools\"/>");
    const QString edited_path = path("edited.xml");
    make_file(edited_path, edited);
    const QString rebuilt = path("from-synthesized.pkg");
    const ToolResult built
        = productbuild({"--distribution", edited_path, "--package-path", path("packages"), "--quiet", rebuilt});
    QVERIFY2(built.exit_code == 0, built.err.constData());
    const mactools::FlatPackage flat(rebuilt.toStdString());
    QCOMPARE(int(flat.components().size()), 2);
    const QByteArray stored = member_of(rebuilt, "Distribution");
    QVERIFY(stored.contains("<pkg-ref id=\"com.example.tools\" installKBytes=\""));
    QVERIFY2(stored.contains("version=\"2.0\" onConclusion=\"none\">#app.pkg</pkg-ref>\n"), stored.constData());
    QVERIFY2(stored.contains("version=\"1.0\" onConclusion=\"none\">#tools.pkg</pkg-ref>\n"), stored.constData());
    QVERIFY(stored.contains("<choice id=\"default\" title=\"Foo &amp; Tools\"/>"));
    QTemporaryDir target;
    const ToolResult installed
        = run_tool(QStringLiteral("installer"), {"-pkg", rebuilt, "-target", target.path()}, environment());
    QVERIFY2(installed.exit_code == 0, installed.err.constData());
    QVERIFY(QFile::exists(target.filePath("Applications/Foo & Bar.app/Contents/MacOS/foo")));
    QCOMPARE(read_whole(target.filePath("opt/usr/local/bin/tool")), QByteArray(5000, 'x'));
}

// hostArchitectures names the architectures the payload's executables run on, so that an
// Apple silicon Mac installs a native product without offering Rosetta.
void ProductbuildTest::declares_the_host_architectures_data()
{
    QTest::addColumn<QByteArrayList>("executables");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("thin x86_64") << QByteArrayList{thin_mach_o(kX86_64)} << QByteArray("x86_64");
    QTest::newRow("thin i386 runs on Intel") << QByteArrayList{thin_mach_o(kI386)} << QByteArray("x86_64");
    QTest::newRow("thin arm64") << QByteArrayList{thin_mach_o(kArm64)} << QByteArray("arm64");
    QTest::newRow("universal") << QByteArrayList{universal_mach_o({kX86_64, kArm64})} << QByteArray("x86_64,arm64");
    QTest::newRow("one thin executable of each")
        << QByteArrayList{thin_mach_o(kArm64), thin_mach_o(kX86_64)} << QByteArray("x86_64,arm64");
    QTest::newRow("PowerPC only, as no executable")
        << QByteArrayList{thin_mach_o(kPowerPc)} << QByteArray("x86_64,arm64");
}

void ProductbuildTest::declares_the_host_architectures()
{
    QFETCH(QByteArrayList, executables);
    QFETCH(QByteArray, expected);
    QTemporaryDir folder;
    for (int i = 0; i < executables.size(); ++i)
        make_file(folder.filePath("root/usr/local/bin/tool" + QString::number(i)), executables[i], 0755);
    const QString package = folder.filePath("tool.pkg");
    const ToolResult built = run_tool(QStringLiteral("pkgbuild"),
                                      {"--root", folder.filePath("root"), "--identifier", "com.example.tool",
                                       "--version", "1", "--install-location", "/", "--quiet", package},
                                      environment());
    QVERIFY2(built.exit_code == 0, built.err.constData());
    const QByteArray attribute = "hostArchitectures=\"" + expected + "\"";
    const QString synthesized = folder.filePath("Distribution");
    QCOMPARE(productbuild({"--synthesize", "--package", package, synthesized}).exit_code, 0);
    QVERIFY2(read_whole(synthesized).contains(attribute), read_whole(synthesized).constData());
    const QString product = folder.filePath("product.pkg");
    QCOMPARE(productbuild({"--package", package, "--quiet", product}).exit_code, 0);
    QVERIFY(member_of(product, "Distribution").contains(attribute));
}

// The Distribution a product archive built from packages carries: the packages referred
// to inside the archive, with their sizes and bundle versions.
QByteArray ProductbuildTest::embedded_distribution() const
{
    const QByteArray app_kbytes = QByteArray::number(qulonglong(package_info_of(app_pkg_).install_kbytes));
    const QByteArray tools_kbytes = QByteArray::number(qulonglong(package_info_of(tools_pkg_).install_kbytes));
    return "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n"
           "<installer-gui-script minSpecVersion=\"1\">\n"
           "    <options customize=\"never\" require-scripts=\"false\" hostArchitectures=\"x86_64,arm64\"/>\n"
           "    <pkg-ref id=\"com.example.app\" version=\"2.0\">#app.pkg</pkg-ref>\n"
           "    <pkg-ref id=\"com.example.tools\" version=\"1.0\">#tools.pkg</pkg-ref>\n"
           "    <choices-outline>\n"
           "        <line choice=\"default\">\n"
           "            <line choice=\"com.example.app\"/>\n"
           "            <line choice=\"com.example.tools\"/>\n"
           "        </line>\n"
           "    </choices-outline>\n"
           "    <choice id=\"default\"/>\n"
           "    <choice id=\"com.example.app\" visible=\"false\">\n"
           "        <pkg-ref id=\"com.example.app\"/>\n"
           "    </choice>\n"
           "    <choice id=\"com.example.tools\" visible=\"false\">\n"
           "        <pkg-ref id=\"com.example.tools\"/>\n"
           "    </choice>\n"
           "    <pkg-ref id=\"com.example.app\" installKBytes=\""
        + app_kbytes
        + "\" updateKBytes=\"0\">\n"
          "        <bundle-version>\n"
          "            <bundle CFBundleShortVersionString=\"1.2\" CFBundleVersion=\"42\" id=\"com.example.foo\" "
          "path=\"Applications/Foo &amp; Bar.app\"/>\n"
          "        </bundle-version>\n"
          "    </pkg-ref>\n"
          "    <pkg-ref id=\"com.example.tools\" installKBytes=\""
        + tools_kbytes
        + "\" updateKBytes=\"0\">\n"
          "        <bundle-version/>\n"
          "    </pkg-ref>\n"
          "    <product id=\"com.example.product\" version=\"3.1\"/>\n"
          "</installer-gui-script>"; // no newline after the root, as in product archives made on a Mac
}

void ProductbuildTest::writes_the_product_archive()
{
    // The layout of product archives made on a Mac: the Distribution, then a folder per component.
    const mactools::xar::Archive archive(product_.toStdString());
    QStringList top_level;
    for (const mactools::xar::FileEntry& file : archive.toc().files)
        if (file.path.find('/') == std::string::npos)
            top_level << QString::fromStdString(file.path + " " + file.type);
    QCOMPARE(top_level, QStringList({"Distribution file", "app.pkg directory", "tools.pkg directory"}));
    compare_lines(member_of(product_, "Distribution"), embedded_distribution());

    // Each component's members keep their encoding, sizes and checksums: they are copied as stored.
    QCOMPARE(stored_members(product_, "app.pkg"), stored_members(app_pkg_));
    QCOMPARE(stored_members(product_, "tools.pkg"), stored_members(tools_pkg_));
    QVERIFY(stored_members(app_pkg_).join('\n').contains("Scripts"));
    for (const char* member : {"Bom", "PackageInfo", "Payload", "Scripts"})
        QCOMPARE(member_of(product_, QStringLiteral("app.pkg/") + member), member_of(app_pkg_, member));

    // Our reader finds both components with their PackageInfo.
    const mactools::FlatPackage flat(product_.toStdString());
    QCOMPARE(int(flat.components().size()), 2);
    QCOMPARE(flat.read_package_info(flat.components()[1]).identifier, std::string("com.example.tools"));
}

void ProductbuildTest::independent_readers_list_the_members()
{
    const QStringList expected
        = {"Distribution",    "app.pkg",   "app.pkg/Bom",   "app.pkg/PackageInfo",   "app.pkg/Payload",
           "app.pkg/Scripts", "tools.pkg", "tools.pkg/Bom", "tools.pkg/PackageInfo", "tools.pkg/Payload"};
    if (!have("bsdtar"))
        SKIP_OR_FAIL_IN_CI("bsdtar (libarchive-tools) is not installed");
    const ToolResult listed = run_tool(QStringLiteral("bsdtar"), {"-tf", product_});
    QCOMPARE(listed.exit_code, 0);
    QCOMPARE(sorted_lines(listed.out), expected);
    const QString by_bsdtar = path("bsdtar");
    QDir().mkpath(by_bsdtar);
    QCOMPARE(run_tool(QStringLiteral("bsdtar"), {"-xf", product_, "-C", by_bsdtar}).exit_code, 0);
    QCOMPARE(read_whole(by_bsdtar + "/Distribution"), embedded_distribution());
    QCOMPARE(read_whole(by_bsdtar + "/app.pkg/PackageInfo"), member_of(app_pkg_, "PackageInfo"));

    if (!have("7zz"))
        SKIP_OR_FAIL_IN_CI("7zz (7zip) is not installed");
    const ToolResult listed7 = run_tool(QStringLiteral("7zz"), {"l", "-slt", "-txar", product_});
    QCOMPARE(listed7.exit_code, 0);
    QStringList paths7;
    for (const QString& line : QString::fromUtf8(listed7.out).split('\n'))
        if (line.startsWith("Path = ") && line != "Path = " + product_
            && line != "Path = [TOC].xml") // 7-Zip shows the TOC too
            paths7 << line.mid(7);
    paths7.sort();
    QCOMPARE(paths7, expected);
    const QString by_7zip = path("7zip");
    QCOMPARE(run_tool(QStringLiteral("7zz"), {"x", "-txar", "-o" + by_7zip, product_}).exit_code, 0);
    QCOMPARE(read_whole(by_7zip + "/tools.pkg/Payload"), read_whole(by_bsdtar + "/tools.pkg/Payload"));
}

void ProductbuildTest::installs_every_component()
{
    QTemporaryDir target;
    const ToolResult installed
        = run_tool(QStringLiteral("installer"), {"-pkg", product_, "-target", target.path()}, environment());
    QVERIFY2(installed.exit_code == 0, installed.err.constData());
    QCOMPARE(read_whole(target.filePath("Applications/Foo & Bar.app/Contents/MacOS/foo")),
             QByteArray("#!/bin/sh\necho foo\n"));
    QCOMPARE(read_whole(target.filePath("opt/usr/local/bin/tool")), QByteArray(5000, 'x'));
}

void ProductbuildTest::adds_resources_quietly()
{
    make_file(path("resources/en.lproj/Welcome.rtf"), "{\\rtf1 Welcome}\n");
    make_file(path("resources/background.png"), QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(300, '\0'), 0600);
    const QString output = path("with-resources.pkg");
    const ToolResult built
        = productbuild({"--package", tools_pkg_, "--resources", path("resources"), "--quiet", output});
    QVERIFY2(built.exit_code == 0, built.err.constData());
    QVERIFY(built.out.isEmpty());
    QCOMPARE(
        stored_members(output).filter(QRegularExpression("^Resources")).replaceInStrings(QRegularExpression(" .*"), ""),
        QStringList({"Resources", "Resources/background.png", "Resources/en.lproj", "Resources/en.lproj/Welcome.rtf"}));
    QCOMPARE(member_of(output, "Resources/en.lproj/Welcome.rtf"), QByteArray("{\\rtf1 Welcome}\n"));
    QCOMPARE(member_of(output, "Resources/background.png"), read_whole(path("resources/background.png")));
    if (!have("bsdtar"))
        SKIP_OR_FAIL_IN_CI("bsdtar (libarchive-tools) is not installed");
    const ToolResult listed = run_tool(QStringLiteral("bsdtar"), {"-tvf", output});
    QCOMPARE(listed.exit_code, 0);
    QVERIFY2(listed.out.contains("-rw-------  1 root   wheel     308 "), listed.out.constData()); // the file's mode
    QVERIFY(sorted_lines(listed.out).join('\n').contains("Resources/en.lproj/Welcome.rtf"));
}

void ProductbuildTest::completes_a_given_distribution_data()
{
    QTest::addColumn<QByteArray>("given");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("stored");

    const QByteArray head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                            "<installer-gui-script minSpecVersion=\"2\">\n"
                            "    <title>Tools</title>\n"
                            "    <pkg-ref id=\"org.tools\">#tools.pkg</pkg-ref>\n"
                            "    <choices-outline><line choice=\"t\"/></choices-outline>\n"
                            "    <choice id=\"t\"><pkg-ref id=\"org.tools\"/></choice>\n";
    const QByteArray kbytes = QByteArray::number(qulonglong(package_info_of(tools_pkg_).install_kbytes));
    // The pkg-ref id differs from the package's identifier, which is then named.
    const QByteArray details = "    <pkg-ref id=\"org.tools\" installKBytes=\"" + kbytes
        + "\" updateKBytes=\"0\" packageIdentifier=\"com.example.tools\">\n"
          "        <bundle-version/>\n"
          "    </pkg-ref>\n";
    QTest::newRow("sizes, bundles and product added")
        << head + "</installer-gui-script>\n"
        << QStringList{"--version", "9"} << head + details + "    <product version=\"9\"/>\n</installer-gui-script>\n";
    QTest::newRow("closing tag on the last line of content")
        << head + "    <options customize=\"allow\"/></installer-gui-script>" << QStringList()
        << head + "    <options customize=\"allow\"/>\n" + details + "</installer-gui-script>";
    const QByteArray sized = head + "    <pkg-ref id=\"org.tools\" installKBytes=\"7\"/>\n";
    QTest::newRow("sizes already stated: bundles only") << sized + "</installer-gui-script>\n"
                                                        << QStringList{}
                                                        << sized
            + "    <pkg-ref id=\"org.tools\" packageIdentifier=\"com.example.tools\">\n"
              "        <bundle-version/>\n"
              "    </pkg-ref>\n"
              "</installer-gui-script>\n";
    const QByteArray complete = head + details + "    <product version=\"1\"/>\n</installer-gui-script>\n";
    QTest::newRow("complete: kept byte for byte") << complete << QStringList{"--version", "9"} << complete;
}

// The packages a Distribution names are found in the --package-path folders, or beside it.
void ProductbuildTest::completes_a_given_distribution()
{
    QFETCH(QByteArray, given);
    QFETCH(QStringList, options);
    QFETCH(QByteArray, stored);
    const QString elsewhere = path("dist/Distribution.xml");
    make_file(elsewhere, given);
    const QString output = path("from-distribution.pkg");
    ToolResult built = productbuild(QStringList{"--distribution", elsewhere, "--package-path", path("packages")}
                                    + options + QStringList{output});
    QVERIFY2(built.exit_code == 0, built.err.constData());
    QCOMPARE(member_of(output, "Distribution"), stored);
    QCOMPARE(stored_members(output, "tools.pkg"), stored_members(tools_pkg_));

    const QString beside = path("packages/Distribution.xml");
    make_file(beside, given);
    built = productbuild(QStringList{"--distribution", beside} + options + QStringList{output});
    QVERIFY2(built.exit_code == 0, built.err.constData());
    QCOMPARE(member_of(output, "Distribution"), stored);
    QFile::remove(beside);
}

// A component made on a Mac, wrapped again: the same members and Distribution as the
// product archive made from it there.
void ProductbuildTest::rebuilds_a_mac_made_product_archive()
{
    const QString mac_product = QStringLiteral(REAL_DIR "/arcade-WithAppInstaller.pkg");
    QDir().mkpath(path("mac"));
    QVERIFY(QFile::copy(QStringLiteral(REAL_DIR "/arcade-WithApp.pkg"), path("mac/WithApp.pkg")));
    const QByteArray mac_distribution = member_of(mac_product, "Distribution");
    // The Distribution as written before productbuild added the sizes, bundles and version.
    const qsizetype details = mac_distribution.indexOf("    <pkg-ref id=\"com.example.test\" installKBytes");
    QVERIFY(details > 0);
    const QByteArray given = mac_distribution.left(details) + "</installer-gui-script>";
    make_file(path("mac/Distribution"), given);

    const QString output = path("mac-rebuilt.pkg");
    const ToolResult built = productbuild({"--distribution", path("mac/Distribution"), "--version", "1.0", output});
    QVERIFY2(built.exit_code == 0, built.err.constData());
    QCOMPARE(member_of(output, "Distribution"), mac_distribution);
    QCOMPARE(stored_members(output, "WithApp.pkg"), stored_members(mac_product, "WithApp.pkg"));
    QCOMPARE(stored_members(output, "WithApp.pkg").size(), 3);
}

// --component: the bundle becomes a component package named after it, with the
// bundle's identifier and version, relocatable, wrapped in a synthesized product archive
// that the independent readers list and our installer installs at the location given.
void ProductbuildTest::wraps_a_bundle_as_its_own_component()
{
    const QString bundle = path("app-root/Applications/Foo & Bar.app");
    const QString out = path("component-product.pkg");
    const ToolResult built = productbuild({"--component", bundle, "/Applications/Tools", out});
    QVERIFY2(built.exit_code == 0, built.err.constData());
    QCOMPARE(built.out, "productbuild: Wrote product to " + out.toUtf8() + "\n");

    const mactools::FlatPackage flat(out.toStdString());
    QCOMPARE(int(flat.components().size()), 1);
    QCOMPARE(flat.components().front().folder, std::string("Foo & Bar.pkg"));
    const mactools::PackageInfo info = flat.read_package_info(flat.components().front());
    QCOMPARE(info.identifier, std::string("com.example.foo"));
    QCOMPARE(info.version, std::string("1.2"));
    QCOMPARE(info.install_location, std::string("/Applications/Tools"));
    QCOMPARE(info.relocatable_bundles, std::vector<std::string>{"com.example.foo"});
    // The product is titled after the bundle, as the Installer names it.
    QVERIFY(member_of(out, "Distribution").contains("\n    <title>Foo &amp; Bar</title>\n"));

    if (!have("bsdtar"))
        SKIP_OR_FAIL_IN_CI("bsdtar (libarchive-tools) is not installed");
    const ToolResult listed = run_tool(QStringLiteral("bsdtar"), {"-tf", out});
    QCOMPARE(listed.exit_code, 0);
    QCOMPARE(sorted_lines(listed.out),
             QStringList({"Distribution", "Foo & Bar.pkg", "Foo & Bar.pkg/Bom", "Foo & Bar.pkg/PackageInfo",
                          "Foo & Bar.pkg/Payload"}));

    QTemporaryDir target;
    const ToolResult installed
        = run_tool(QStringLiteral("installer"), {"-pkg", out, "-target", target.path()}, environment());
    QVERIFY2(installed.exit_code == 0, installed.err.constData());
    QVERIFY2(installed.out.contains("installer: Package name is Foo & Bar\n"), installed.out.constData());
    QCOMPARE(read_whole(target.filePath("Applications/Tools/Foo & Bar.app/Contents/MacOS/foo")),
             QByteArray("#!/bin/sh\necho foo\n"));
}

void ProductbuildTest::signs_the_product()
{
    const TestCert root = make_root(QStringLiteral("Product Test Root"));
    const TestCert leaf
        = make_leaf({QStringLiteral("Developer ID Installer: Product Test (TEAM7)"), -1, 30, true}, root);
    make_file(path("identity.p12"), make_p12(leaf, {root}, "pw"));
    const ToolResult imported
        = run_tool(QStringLiteral("security"), {"import", path("identity.p12"), "-P", "pw"}, environment());
    QVERIFY2(imported.exit_code == 0, imported.err.constData());
    make_file(path("keychain/trust/root.pem"), root.pem());

    const QString output = path("signed-product.pkg");
    const ToolResult built = productbuild(
        {"--package", app_pkg_, "--sign", "Developer ID Installer: Product Test", "--timestamp=none", output});
    QVERIFY2(built.exit_code == 0, built.err.constData());
    QVERIFY2(built.out.startsWith("productbuild: Signing product with identity \"Developer ID Installer: Product "
                                  "Test (TEAM7)\" from keychain "),
             built.out.constData());
    QVERIFY(built.out.endsWith("productbuild: Wrote product to " + output.toUtf8() + "\n"));
    QVERIFY(built.err.isEmpty());

    const ToolResult checked = run_tool(QStringLiteral("pkgutil"), {"--check-signature", output}, environment());
    QVERIFY2(checked.exit_code == 0, checked.out.constData());
    QVERIFY2(checked.out.contains("   Status: signed by a certificate trusted by this system\n"),
             checked.out.constData());
    QVERIFY(checked.out.contains("1. Developer ID Installer: Product Test (TEAM7)"));
    QCOMPARE(stored_members(output, "app.pkg"), stored_members(app_pkg_));

    QTemporaryDir target;
    const ToolResult installed
        = run_tool(QStringLiteral("installer"), {"-pkg", output, "-target", target.path()}, environment());
    QVERIFY2(installed.exit_code == 0, installed.err.constData());
    QVERIFY(QFileInfo::exists(target.filePath("Applications/Foo & Bar.app/Contents/Info.plist")));
}

void ProductbuildTest::refuses_unusable_inputs_data()
{
    QTest::addColumn<QStringList>("args"); // "OUT" stands for the output path
    QTest::addColumn<QString>("output");
    QTest::addColumn<QByteArray>("error");

    make_file(path("inputs/notes.txt"), "not a package\n");
    make_file(path("inputs/missing-ref.xml"),
              "<installer-gui-script minSpecVersion=\"1\"><pkg-ref id=\"a\">#absent.pkg</pkg-ref>"
              "</installer-gui-script>\n");
    make_file(path("inputs/escaping-ref.xml"),
              "<installer-gui-script minSpecVersion=\"1\"><pkg-ref id=\"a\">#../packages/app.pkg</pkg-ref>"
              "</installer-gui-script>\n");
    make_file(path("inputs/not-a-distribution.xml"), "<pkg-info identifier=\"x\"/>\n");
    QDir().mkpath(path("inputs/linked-resources"));
    QFile::link(path("inputs/notes.txt"), path("inputs/linked-resources/notes.txt"));
    const QString out = path("inputs/out.pkg");

    QTest::newRow("missing package") << QStringList{"--package", path("inputs/absent.pkg"), "OUT"} << out
                                     << QByteArray("absent.pkg\" does not exist");
    QTest::newRow("not a package") << QStringList{"--package", path("inputs/notes.txt"), "OUT"} << out
                                   << QByteArray("notes.txt\" is not a package");
    QTest::newRow("a product archive") << QStringList{"--package", product_, "OUT"} << out
                                       << QByteArray("product.pkg\" is a product archive");
    QTest::newRow("a Mac-made product archive")
        << QStringList{"--package", QStringLiteral(REAL_DIR "/arcade-SimpleInstaller.pkg"), "OUT"} << out
        << QByteArray("is a product archive");
    QTest::newRow("the same package twice") << QStringList{"--package", app_pkg_, "--package", app_pkg_, "OUT"} << out
                                            << QByteArray("two packages are named \"app.pkg\"");
    QTest::newRow("synthesize a missing package")
        << QStringList{"--synthesize", "--package", path("inputs/absent.pkg"), "OUT"} << path("inputs/out.xml")
        << QByteArray("absent.pkg\" does not exist");
    QTest::newRow("distribution names a missing package")
        << QStringList{"--distribution", path("inputs/missing-ref.xml"), "--package-path", path("packages"), "OUT"}
        << out << QByteArray("the package \"absent.pkg\" of the Distribution (pkg-ref \"a\") was found in none of");
    QTest::newRow("distribution reaches outside its folders")
        << QStringList{"--distribution", path("inputs/escaping-ref.xml"), "OUT"} << out
        << QByteArray("refers to \"#../packages/app.pkg\", which is no package file name");
    QTest::newRow("not a distribution") << QStringList{"--distribution", path("inputs/not-a-distribution.xml"), "OUT"}
                                        << out << QByteArray("the root element is <pkg-info>");
    QTest::newRow("resources holding a symbolic link")
        << QStringList{"--package", app_pkg_, "--resources", path("inputs/linked-resources"), "OUT"} << out
        << QByteArray("linked-resources/notes.txt\" is neither a file nor a folder");
    QTest::newRow("unwritable output") << QStringList{"--package", app_pkg_, "OUT"} << path("inputs/notes.txt/out.pkg")
                                       << QByteArray("Not a directory");
    QTest::newRow("a component that is no bundle")
        << QStringList{"--component", path("inputs"), "/Applications", "OUT"} << out << QByteArray("inputs");
    QTest::newRow("a component with a package")
        << QStringList{"--component",   path("app-root/Applications/Foo & Bar.app"),
                       "/Applications", "--package",
                       app_pkg_,        "OUT"}
        << out << QByteArray("--component builds its own packages");
    QTest::newRow("unknown identity") << QStringList{"--package", app_pkg_, "--sign", "Nobody", "OUT"} << out
                                      << QByteArray("Nobody");
}

// Each refusal names what is wrong and leaves no output file, finished or partial.
void ProductbuildTest::refuses_unusable_inputs()
{
    QFETCH(QStringList, args);
    QFETCH(QString, output);
    QFETCH(QByteArray, error);
    args.replaceInStrings(QRegularExpression("^OUT$"), output);
    const QStringList before = entries_of(path("inputs"));
    const ToolResult refused = productbuild(args);
    QCOMPARE(refused.exit_code, 1);
    QVERIFY2(refused.err.startsWith("productbuild: error: ") && refused.err.contains(error), refused.err.constData());
    QVERIFY(refused.out.isEmpty());
    QVERIFY(!QFileInfo::exists(output));
    QCOMPARE(entries_of(path("inputs")), before);
}

QTEST_GUILESS_MAIN(ProductbuildTest)
#include "tst_productbuild.moc"
