// pkgbuild's bundle analysis: which folders are bundles, the component property list
// (--analyze, --component-plist), packages built from bundles (--component), and the
// PackageInfo lists, compared with a package made on a Mac.
#include "hostile_inputs.h"
#include "tool_runner.h"

#include "bundle_analysis.h"
#include "package_info.h"
#include "plist.h"
#include "tree_scan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

namespace {

QByteArray xml_info_plist(const QByteArray& id, const QByteArray& short_version = {}, const QByteArray& version = {})
{
    QByteArray keys = "\t<key>CFBundleIdentifier</key>\n\t<string>" + id + "</string>\n";
    if (!short_version.isEmpty())
        keys += "\t<key>CFBundleShortVersionString</key>\n\t<string>" + short_version + "</string>\n";
    if (!version.isEmpty())
        keys += "\t<key>CFBundleVersion</key>\n\t<string>" + version + "</string>\n";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + keys
        + "</dict>\n</plist>\n";
}

// A binary property list: { CFBundleIdentifier = id } (id shorter than 256 bytes).
QByteArray binary_info_plist(const QByteArray& id)
{
    const auto ascii = [](const QByteArray& text) {
        QByteArray object;
        if (text.size() < 15) {
            object += char(0x50 | text.size());
        } else {
            object += char(0x5F);
            object += char(0x10);
            object += char(text.size());
        }
        return object + text;
    };
    QByteArray out("bplist00");
    QByteArray offsets;
    offsets += char(out.size());
    out += QByteArray("\xD1\x01\x02", 3); // a dictionary of one entry: key object 1, value object 2
    offsets += char(out.size());
    out += ascii("CFBundleIdentifier");
    offsets += char(out.size());
    out += ascii(id);
    const std::uint64_t table = std::uint64_t(out.size());
    out += offsets;
    out += QByteArray(6, '\0');
    out += char(1); // offset size
    out += char(1); // reference size
    hostile::put_u64(out, 3);
    hostile::put_u64(out, 0);
    hostile::put_u64(out, table);
    return out;
}

// Builds a tree below `base` from lines of the form
//   "path = com.id [short [version]]"   an XML Info.plist
//   "path = @binary com.id"             a binary one
//   "path = @noid"                      an Info.plist without CFBundleIdentifier
//   "path = @deep" / "@bomb" / "@huge"  hostile ones: nested too deeply, decoding to
//                                       gigabytes, bigger than any Info.plist
//   "path -> target"                    a symbolic link
//   "path = text:…"                     a plain file
void build_tree(const QString& base, const QStringList& lines)
{
    for (const QString& line : lines) {
        if (line.contains(" -> ")) {
            const QString path = base + "/" + line.section(" -> ", 0, 0);
            QDir().mkpath(QFileInfo(path).path());
            QVERIFY(QFile::link(line.section(" -> ", 1), path));
            continue;
        }
        const QString path = base + "/" + line.section(" = ", 0, 0);
        const QString content_text = line.section(" = ", 1);
        const QStringList words = content_text.split(' ');
        QByteArray content;
        if (content_text.startsWith("text:"))
            content = content_text.mid(5).toUtf8();
        else if (words[0] == "@binary")
            content = binary_info_plist(words[1].toUtf8());
        else if (words[0] == "@noid")
            content = "<plist version=\"1.0\"><dict><key>CFBundleName</key><string>x</string></dict></plist>";
        else if (words[0] == "@deep")
            content = "<plist version=\"1.0\">" + QByteArray("<array>").repeated(100) + "<string>x</string>"
                + QByteArray("</array>").repeated(100) + "</plist>";
        else if (words[0] == "@bomb")
            content = hostile::shared_string_bplist(100'000, 1000);
        else if (words[0] == "@huge")
            content = xml_info_plist("com.example.huge") + QByteArray(5 << 20, ' ');
        else
            content = xml_info_plist(words.value(0).toUtf8(), words.value(1).toUtf8(), words.value(2).toUtf8());
        make_file(path, content);
    }
}

// An app with a plug-in, a login item, a framework (versioned, holding an app of its
// own), beside a preference pane and a folder that only looks like a bundle.
const QStringList kAppTree = {
    "Applications/Foo.app/Contents/Info.plist = com.example.foo 2.0 200",
    "Applications/Foo.app/Contents/MacOS/Foo = text:binary",
    "Applications/Foo.app/Contents/PlugIns/Bar.plugin/Contents/Info.plist = @binary com.example.bar",
    "Applications/Foo.app/Contents/Library/LoginItems/Helper.app/Contents/Info.plist = com.example.helper 1.1",
    "Applications/Foo.app/Contents/Frameworks/Baz.framework/Versions/A/Resources/Info.plist = com.example.baz 3.0 3",
    "Applications/Foo.app/Contents/Frameworks/Baz.framework/Versions/A/Helpers/Tool.app/Contents/Info.plist = "
    "com.example.tool",
    "Applications/Foo.app/Contents/Frameworks/Baz.framework/Versions/Current -> A",
    "Applications/Foo.app/Contents/Frameworks/Baz.framework/Resources -> Versions/Current/Resources",
    "Library/PreferencePanes/Pane.prefPane/Contents/Info.plist = com.example.pane",
    "Library/Stuff/Contents/Info.plist = @noid",
};

const QStringList kAppBundles = {
    "./Applications/Foo.app",
    "./Applications/Foo.app/Contents/Frameworks/Baz.framework",
    "./Applications/Foo.app/Contents/Frameworks/Baz.framework/Versions/A/Helpers/Tool.app",
    "./Applications/Foo.app/Contents/Library/LoginItems/Helper.app",
    "./Applications/Foo.app/Contents/PlugIns/Bar.plugin",
    "./Library/PreferencePanes/Pane.prefPane",
};

QStringList qt_list(const std::vector<std::string>& items)
{
    QStringList list;
    for (const std::string& item : items)
        list << QString::fromStdString(item);
    return list;
}

mactools::PackageInfo read_package_info(const QString& path)
{
    const QByteArray bytes = read_whole(path);
    return mactools::parse_package_info(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                        std::size_t(bytes.size()));
}

mactools::plist::Value read_plist(const QString& path)
{
    const QByteArray bytes = read_whole(path);
    return mactools::plist::parse(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
}

void write_plist(const QString& path, const mactools::plist::Value& value)
{
    make_file(path, QByteArray::fromStdString(mactools::plist::write_xml(value)));
}

// The names of the elements of an XML document, in document order.
QStringList element_names(const QByteArray& xml)
{
    QXmlStreamReader reader(xml);
    QStringList names;
    while (!reader.atEnd())
        if (reader.readNext() == QXmlStreamReader::StartElement)
            names << reader.name().toString();
    return names;
}

QStringList dict_keys(const mactools::plist::Value& dict)
{
    QStringList keys;
    for (const auto& entry : dict.dict)
        keys << QString::fromStdString(entry.key);
    return keys;
}

} // namespace

class PkgbuildBundlesTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString app_root_;
    int scratch_ = 0;

    QString scratch_dir()
    {
        const QString path = dir_.filePath("case" + QString::number(++scratch_));
        QDir().mkpath(path);
        return path;
    }

    // Expands `package` and returns its PackageInfo.
    mactools::PackageInfo expanded_info(const QString& package)
    {
        const QString expanded = package + ".expanded";
        const ToolResult result = run_tool("pkgutil", {"--expand", package, expanded});
        if (result.exit_code != 0)
            qWarning("pkgutil --expand: %s", result.err.constData());
        return read_package_info(expanded + "/PackageInfo");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        app_root_ = dir_.filePath("app-root");
        build_tree(app_root_, kAppTree);
    }

    void analysis_finds_bundles_data()
    {
        QTest::addColumn<QStringList>("tree"); // below the temporary folder; the scan starts at "root"
        QTest::addColumn<QStringList>("expected"); // "path | id | short version | version | parent"
        QTest::addColumn<QString>("warning"); // a part of the one warning expected, or empty for none

        QStringList app_tree;
        for (const QString& line : kAppTree)
            app_tree << "root/" + line;
        QTest::newRow("nested plug-in, login item, framework and the framework's app")
            << app_tree
            << QStringList({"./Applications/Foo.app | com.example.foo | 2.0 | 200 | -",
                            "./Applications/Foo.app/Contents/Frameworks/Baz.framework | com.example.baz | 3.0 | 3 | "
                            "./Applications/Foo.app",
                            "./Applications/Foo.app/Contents/Frameworks/Baz.framework/Versions/A/Helpers/Tool.app | "
                            "com.example.tool |  |  | ./Applications/Foo.app/Contents/Frameworks/Baz.framework",
                            "./Applications/Foo.app/Contents/Library/LoginItems/Helper.app | com.example.helper | 1.1 "
                            "|  | ./Applications/Foo.app",
                            "./Applications/Foo.app/Contents/PlugIns/Bar.plugin | com.example.bar |  |  | "
                            "./Applications/Foo.app",
                            "./Library/PreferencePanes/Pane.prefPane | com.example.pane |  |  | -"})
            << QString();
        QTest::newRow("framework: Versions/Current chooses between versions")
            << QStringList({"root/Kit.framework/Versions/A/Resources/Info.plist = com.example.old 1",
                            "root/Kit.framework/Versions/B/Resources/Info.plist = com.example.new 2",
                            "root/Kit.framework/Versions/Current -> B"})
            << QStringList({"./Kit.framework | com.example.new | 2 |  | -"}) << QString();
        QTest::newRow("framework without versions")
            << QStringList({"root/Flat.framework/Resources/Info.plist = com.example.flat"})
            << QStringList({"./Flat.framework | com.example.flat |  |  | -"}) << QString();
        QTest::newRow("any extension, a kext inside a folder that is no bundle")
            << QStringList({"root/Library/Extensions/Drv.kext/Contents/Info.plist = com.example.drv",
                            "root/Library/Thing.whatever/Contents/Info.plist = com.example.thing",
                            "root/Library/Resources/Info.plist = com.example.not-a-framework"})
            << QStringList({"./Library/Extensions/Drv.kext | com.example.drv |  |  | -",
                            "./Library/Thing.whatever | com.example.thing |  |  | -"})
            << QString();
        QTest::newRow("symbolic links are not followed")
            << QStringList({"outside/Real.app/Contents/Info.plist = com.example.real",
                            "root/Applications/Link.app -> ../../outside/Real.app",
                            "root/Applications/Fake.app/Contents/Info.plist -> "
                            "../../../../outside/Real.app/Contents/Info.plist",
                            "root/Applications/Half.app/Contents -> ../../../outside/Real.app/Contents"})
            << QStringList() << QString();
        QTest::newRow("Info.plist nested deeper than any bundle's")
            << QStringList({"root/Deep.app/Contents/Info.plist = @deep", "root/Good.app/Contents/Info.plist = com.x.g"})
            << QStringList({"./Good.app | com.x.g |  |  | -"}) << "\"Deep.app\" is not taken as a bundle";
        QTest::newRow("binary Info.plist decoding to 100 MB")
            << QStringList({"root/Bomb.app/Contents/Info.plist = @bomb", "root/Good.app/Contents/Info.plist = com.x.g"})
            << QStringList({"./Good.app | com.x.g |  |  | -"}) << "the property list decodes to more than";
        QTest::newRow("Info.plist of 5 MiB") << QStringList({"root/Huge.app/Contents/Info.plist = @huge"})
                                             << QStringList() << "\"Huge.app\" is not taken as a bundle";
        QTest::newRow("identifier with a newline")
            << QStringList({"root/Odd.app/Contents/Info.plist = com.example.odd&#10;x"}) << QStringList()
            << "control character";
    }

    void analysis_finds_bundles()
    {
        QFETCH(QStringList, tree);
        QFETCH(QStringList, expected);
        QFETCH(QString, warning);
        const QString base = scratch_dir();
        build_tree(base, tree);
        QStringList warnings;
        const auto bundles
            = mactools::analyze_bundles(mactools::scan_tree((base + "/root").toStdString()),
                                        [&](const std::string& w) { warnings << QString::fromStdString(w); });
        QStringList found;
        for (const mactools::AnalyzedBundle& bundle : bundles) {
            const std::string parent = bundle.top_level() ? "-" : bundles[bundle.parent].info.path;
            found << QString::fromStdString(bundle.info.path + " | " + bundle.info.id + " | "
                                            + bundle.info.short_version + " | " + bundle.info.version + " | " + parent);
        }
        QCOMPARE(found, expected);
        if (warning.isEmpty()) {
            QCOMPARE(warnings, QStringList());
        } else {
            QCOMPARE(warnings.size(), 1);
            QVERIFY2(warnings.front().contains(warning), qPrintable(warnings.front()));
        }
    }

    // Top-level bundles are components: version-checked, upgraded, strict and
    // relocatable; nested bundles are listed as bundles, nested applications as strict.
    void package_info_lists_every_bundle()
    {
        const QString package = dir_.filePath("app.pkg");
        const ToolResult result
            = run_tool("pkgbuild", {"--root", app_root_, "--identifier", "com.example.pkg", "--version", "1", package});
        QCOMPARE(result.exit_code, 0);
        QVERIFY(result.out.startsWith("pkgbuild: Inferring bundle components from contents of " + app_root_.toUtf8()
                                      + "\npkgbuild: Adding component at Applications/Foo.app\n"
                                        "pkgbuild: Adding component at Library/PreferencePanes/Pane.prefPane\n"
                                        "pkgbuild: Wrote package to "));
        const mactools::PackageInfo info = expanded_info(package);
        QStringList paths;
        for (const mactools::BundleInfo& bundle : info.bundles)
            paths << QString::fromStdString(bundle.path);
        QCOMPARE(paths, kAppBundles);
        const QStringList components = {"com.example.foo", "com.example.pane"};
        QCOMPARE(qt_list(info.version_checked), components);
        QCOMPARE(qt_list(info.upgrade_bundles), components);
        QCOMPARE(qt_list(info.update_bundles), QStringList());
        QCOMPARE(qt_list(info.strict_identifiers),
                 QStringList({"com.example.foo", "com.example.tool", "com.example.helper", "com.example.pane"}));
        QCOMPARE(qt_list(info.relocatable_bundles), components);
        QVERIFY(!info.relocatable);
    }

    void analyze_writes_the_component_plist()
    {
        const QString out_dir = scratch_dir();
        const QString plist_path = out_dir + "/components.plist";
        const ToolResult result = run_tool("pkgbuild", {"--analyze", "--root", app_root_, plist_path});
        QCOMPARE(result.exit_code, 0);
        QCOMPARE(QString::fromUtf8(result.out),
                 "pkgbuild: Inferring bundle components from contents of " + app_root_
                     + "\npkgbuild: Writing new component property list to " + plist_path + "\n");
        QCOMPARE(QDir(out_dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({"components.plist"}));
        const mactools::plist::Value root = read_plist(plist_path);
        QCOMPARE(int(root.kind), int(mactools::plist::Value::Kind::Array));
        QCOMPARE(root.array.size(), std::size_t(2));
        const mactools::plist::Value& app = root.array[0];
        QCOMPARE(dict_keys(app),
                 QStringList({"BundleHasStrictIdentifier", "BundleIsRelocatable", "BundleIsVersionChecked",
                              "BundleOverwriteAction", "ChildBundles", "RootRelativeBundlePath"}));
        for (const char* key : {"BundleHasStrictIdentifier", "BundleIsRelocatable", "BundleIsVersionChecked"}) {
            QCOMPARE(int(app.get(key)->kind), int(mactools::plist::Value::Kind::Boolean));
            QVERIFY2(app.get(key)->boolean, key);
        }
        QCOMPARE(app.string_at("BundleOverwriteAction"), std::string("upgrade"));
        QCOMPARE(app.string_at("RootRelativeBundlePath"), std::string("Applications/Foo.app"));
        QStringList children;
        for (const mactools::plist::Value& child : app.get("ChildBundles")->array) {
            QCOMPARE(dict_keys(child), QStringList({"BundleOverwriteAction", "RootRelativeBundlePath"}));
            QCOMPARE(child.string_at("BundleOverwriteAction", "absent"), std::string());
            children << "./" + QString::fromStdString(child.string_at("RootRelativeBundlePath"));
        }
        QCOMPARE(children, kAppBundles.mid(1, 4));
        const mactools::plist::Value& pane = root.array[1];
        QCOMPARE(pane.string_at("RootRelativeBundlePath"), std::string("Library/PreferencePanes/Pane.prefPane"));
        QVERIFY(pane.get("ChildBundles") == nullptr);
    }

    // The analysed list, edited as a user would: relocation off for the app, the
    // plug-in updated, the preference pane left out (it stays a bundle of the payload,
    // described by no list).
    void component_plist_decides_the_lists()
    {
        const QString base = scratch_dir();
        const QString plist_path = base + "/components.plist";
        QCOMPARE(run_tool("pkgbuild", {"--analyze", "--root", app_root_, "--quiet", plist_path}).exit_code, 0);
        mactools::plist::Value root = read_plist(plist_path);
        root.array.pop_back();
        root.array[0].set("BundleIsRelocatable", mactools::plist::Value::boolean_value(false));
        for (mactools::plist::DictEntry& entry : root.array[0].dict)
            if (entry.key == "ChildBundles")
                for (mactools::plist::Value& child : entry.value.array)
                    if (child.string_at("RootRelativeBundlePath").find("Bar.plugin") != std::string::npos)
                        child.set("BundleOverwriteAction", mactools::plist::Value::string("update"));
        write_plist(plist_path, root);

        const QString package = base + "/edited.pkg";
        const ToolResult result = run_tool(
            "pkgbuild",
            {"--root", app_root_, "--component-plist", plist_path, "--identifier", "com.example.pkg", package});
        QCOMPARE(result.exit_code, 0);
        QVERIFY(result.out.startsWith("pkgbuild: Reading components from " + plist_path.toUtf8()
                                      + "\npkgbuild: Adding component at Applications/Foo.app\n"
                                        "pkgbuild: Wrote package to "));
        const mactools::PackageInfo info = expanded_info(package);
        QCOMPARE(info.bundles.size(), std::size_t(kAppBundles.size()));
        QCOMPARE(qt_list(info.relocatable_bundles), QStringList());
        QCOMPARE(qt_list(info.version_checked), QStringList({"com.example.foo"}));
        QCOMPARE(qt_list(info.upgrade_bundles), QStringList({"com.example.foo"}));
        QCOMPARE(qt_list(info.update_bundles), QStringList({"com.example.bar"}));
        QCOMPARE(qt_list(info.strict_identifiers),
                 QStringList({"com.example.foo", "com.example.tool", "com.example.helper"}));
    }

    void builds_from_bundles_data()
    {
        QTest::addColumn<QStringList>("bundles"); // relative to the app tree's Applications folder
        QTest::addColumn<QStringList>("extra_args");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QStringList>("relocate");

        QTest::newRow("one bundle: identifier and version taken from it")
            << QStringList({"Foo.app"}) << QStringList() << "com.example.foo"
            << "2.0" << QStringList({"com.example.foo"});
        QTest::newRow("one bundle, identifier and version given")
            << QStringList({"Foo.app/"}) << QStringList({"--identifier", "com.example.given", "--version", "9"})
            << "com.example.given"
            << "9" << QStringList({"com.example.foo"});
        QTest::newRow("two bundles side by side")
            << QStringList({"Other.app", "Foo.app"}) << QStringList({"--identifier", "com.example.both"})
            << "com.example.both"
            << "0" << QStringList({"com.example.foo", "com.example.other"});
    }

    void builds_from_bundles()
    {
        QFETCH(QStringList, bundles);
        QFETCH(QStringList, extra_args);
        QFETCH(QString, identifier);
        QFETCH(QString, version);
        QFETCH(QStringList, relocate);
        const QString base = scratch_dir();
        build_tree(base, {"Other.app/Contents/Info.plist = com.example.other 5.0"});
        QStringList args;
        for (const QString& bundle : bundles)
            args << "--component" << (bundle.startsWith("Other") ? base : app_root_ + "/Applications") + "/" + bundle;
        const QString package = base + "/out.pkg";
        args << extra_args << "--install-location"
             << "/Applications" << package;
        const ToolResult result = run_tool("pkgbuild", args);
        QCOMPARE(result.exit_code, 0);
        QVERIFY2(result.out.contains("pkgbuild: Adding component at Foo.app\n"), result.out.constData());
        const mactools::PackageInfo info = expanded_info(package);
        QCOMPARE(QString::fromStdString(info.identifier), identifier);
        QCOMPARE(QString::fromStdString(info.version), version);
        QCOMPARE(info.install_location, std::string("/Applications"));
        QCOMPARE(qt_list(info.relocatable_bundles), relocate);
        QCOMPARE(QString::fromStdString(info.bundles.front().path), QString("./Foo.app"));

        // The bundles sit at the payload root, read in place.
        const ToolResult listed = run_tool("pkgutil", {"--payload-files", package});
        QCOMPARE(listed.exit_code, 0);
        QStringList payload = QString::fromUtf8(listed.out).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(payload.mid(0, 2), QStringList({".", "./Foo.app"}));
        QVERIFY(payload.contains("./Foo.app/Contents/Info.plist"));
        QCOMPARE(payload.contains("./Foo.app/Contents/PlugIns/Bar.plugin/Contents/Info.plist"), true);
        QCOMPARE(payload.contains("./Other.app/Contents/Info.plist"), bundles.contains("Other.app"));
        QVERIFY(payload.filter("Applications").isEmpty());
    }

    void refuses_data()
    {
        QTest::addColumn<QStringList>("args"); // ROOT: the app tree, PLIST, OUT, APP: Foo.app, SCRATCH
        QTest::addColumn<QByteArray>("plist"); // written to PLIST first when not empty
        QTest::addColumn<QString>("expected_error");

        const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
        const auto entry
            = [&](const QByteArray& keys) { return head + "<array><dict>" + keys + "</dict></array></plist>"; };
        const QStringList with_plist = {"--root", "ROOT", "--identifier", "a.b", "--component-plist", "PLIST", "OUT"};
        QTest::newRow("component the root does not hold")
            << with_plist << entry("<key>RootRelativeBundlePath</key><string>Applications/Nope.app</string>")
            << "pkgbuild: error: the component \"Applications/Nope.app\" named in \"PLIST\" is not a bundle in the "
               "payload\n";
        QTest::newRow("component that is a folder but no bundle")
            << with_plist << entry("<key>RootRelativeBundlePath</key><string>Library/Stuff</string>")
            << "pkgbuild: error: the component \"Library/Stuff\" named in \"PLIST\" is not a bundle in the payload\n";
        QTest::newRow("child bundle the root does not hold")
            << with_plist
            << entry("<key>RootRelativeBundlePath</key><string>Applications/Foo.app</string><key>ChildBundles</key>"
                     "<array><dict><key>RootRelativeBundlePath</key><string>Applications/Foo.app/X.plugin</string>"
                     "</dict></array>")
            << "pkgbuild: error: the component \"Applications/Foo.app/X.plugin\" named in \"PLIST\" is not a bundle "
               "in the payload\n";
        QTest::newRow("malformed XML") << with_plist << head + "<array><dict>"
                                       << "pkgbuild: error: \"PLIST\" is not a readable component property list: ";
        QTest::newRow("top level not an array")
            << with_plist << head + "<dict/></plist>"
            << "pkgbuild: error: \"PLIST\" is not a component property list: its top level is not an array\n";
        QTest::newRow("setting of the wrong type")
            << with_plist
            << entry("<key>RootRelativeBundlePath</key><string>Applications/Foo.app</string>"
                     "<key>BundleIsRelocatable</key><string>false</string>")
            << "pkgbuild: error: entry 0 of \"PLIST\": BundleIsRelocatable must be <true/> or <false/>\n";
        QTest::newRow("unknown overwrite action")
            << with_plist
            << entry("<key>RootRelativeBundlePath</key><string>Applications/Foo.app</string>"
                     "<key>BundleOverwriteAction</key><string>replace</string>")
            << "pkgbuild: error: entry 0 of \"PLIST\": BundleOverwriteAction must be \"upgrade\", \"update\" or \"\"\n";
        QTest::newRow("entry without a path")
            << with_plist << entry("<key>BundleIsRelocatable</key><false/>")
            << "pkgbuild: error: entry 0 of \"PLIST\" has no RootRelativeBundlePath string\n";
        QTest::newRow("missing property list")
            << with_plist << QByteArray()
            << "pkgbuild: error: Specified component property list \"PLIST\" does not exist.\n";
        QTest::newRow("two components, no identifier")
            << QStringList({"--component", "APP", "--component", "SCRATCH/Other.app", "OUT"}) << QByteArray()
            << "pkgbuild: error: No package identifier specified and not exactly one component to derive it from.\n";
        QTest::newRow("two components of one name")
            << QStringList({"--component", "APP", "--component", "SCRATCH/Foo.app", "--identifier", "a.b", "OUT"})
            << QByteArray() << "pkgbuild: error: two components are named \"Foo.app\"";
        QTest::newRow("component that is no bundle")
            << QStringList({"--component", "SCRATCH/Plain.app", "OUT"}) << QByteArray()
            << "pkgbuild: error: \"SCRATCH/Plain.app\" is not a bundle: it has no Contents/Info.plist naming a "
               "CFBundleIdentifier\n";
        QTest::newRow("component plist with --component")
            << QStringList({"--component", "APP", "--component-plist", "PLIST", "OUT"}) << QByteArray()
            << "pkgbuild: error: --component-plist goes with --root; --component takes pkgbuild's defaults\n";
    }

    // Nothing is written when the request cannot be carried out.
    void refuses()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, plist);
        QFETCH(QString, expected_error);
        const QString base = scratch_dir();
        build_tree(base,
                   {"Other.app/Contents/Info.plist = com.example.other", "Foo.app/Contents/Info.plist = com.x.f",
                    "Plain.app/Contents/MacOS/run = text:x"});
        const QMap<QString, QString> names = {{"ROOT", app_root_},
                                              {"PLIST", base + "/components.plist"},
                                              {"OUT", base + "/out.pkg"},
                                              {"APP", app_root_ + "/Applications/Foo.app"},
                                              {"SCRATCH", base}};
        const auto place = [&](QString text) {
            for (auto it = names.begin(); it != names.end(); ++it)
                text.replace(it.key(), it.value());
            return text;
        };
        if (!plist.isEmpty())
            make_file(names["PLIST"], plist);
        for (QString& arg : args)
            arg = place(arg);
        const ToolResult result = run_tool("pkgbuild", args);
        QCOMPARE(result.exit_code, 1);
        QVERIFY2(QString::fromUtf8(result.err).startsWith(place(expected_error)), result.err.constData());
        QVERIFY(!QFileInfo::exists(names["OUT"]));
        QVERIFY(QDir(base).entryList({".*pkg*"}, QDir::Files | QDir::Hidden).isEmpty());
    }

    // `pkgbuild --component test.app` made on a Mac (InstallCmds-858): our PackageInfo for
    // the same bundle has the same elements in the same order and the same lists.
    void matches_the_mac_made_with_app_package()
    {
        const QString fixture = QStringLiteral(REAL_DIR) + "/arcade-WithApp.pkg";
        const QString expanded = dir_.filePath("with-app-fixture");
        QCOMPARE(run_tool("pkgutil", {"--expand", fixture, expanded}).exit_code, 0);
        const QByteArray mac_xml = read_whole(expanded + "/PackageInfo");
        const mactools::PackageInfo mac = read_package_info(expanded + "/PackageInfo");

        const QString base = scratch_dir();
        make_file(base + "/test.app/Contents/Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                  "<key>CFBundleExecutable</key><string>main</string>\n"
                  "<key>CFBundleIdentifier</key><string>com.example.test</string>\n"
                  "<key>CFBundleName</key><string>test</string>\n"
                  "<key>CFBundleVersion</key><string>1.0</string>\n</dict>\n</plist>\n");
        make_file(base + "/test.app/Contents/MacOS/main", "main", 0755);
        make_file(base + "/test.app/Contents/Resources/libexample.dylib", "lib", 0755);
        const QString package = base + "/WithApp.pkg";
        const ToolResult result = run_tool("pkgbuild",
                                           {"--component", base + "/test.app", "--identifier", "com.example.withapp",
                                            "--install-location", "/Applications", package});
        QCOMPARE(result.exit_code, 0);
        QCOMPARE(run_tool("pkgutil", {"--expand", package, package + ".expanded"}).exit_code, 0);
        const QByteArray our_xml = read_whole(package + ".expanded/PackageInfo");
        const mactools::PackageInfo ours = read_package_info(package + ".expanded/PackageInfo");

        QCOMPARE(element_names(our_xml), element_names(mac_xml));
        QCOMPARE(ours.identifier, mac.identifier);
        QCOMPARE(ours.version, mac.version); // taken from the bundle, as the Mac's
        QCOMPARE(ours.install_location, mac.install_location);
        QCOMPARE(ours.relocatable, mac.relocatable);
        QCOMPARE(ours.overwrite_permissions, mac.overwrite_permissions);
        QCOMPARE(ours.auth, mac.auth);
        QCOMPARE(ours.number_of_files, mac.number_of_files); // the made-up "." is not counted
        QCOMPARE(ours.bundles.size(), mac.bundles.size());
        QCOMPARE(ours.bundles[0].path, mac.bundles[0].path);
        QCOMPARE(ours.bundles[0].id, mac.bundles[0].id);
        QCOMPARE(ours.bundles[0].version, mac.bundles[0].version);
        QCOMPARE(ours.bundles[0].short_version, mac.bundles[0].short_version);
        QCOMPARE(ours.version_checked, mac.version_checked);
        QCOMPARE(ours.upgrade_bundles, mac.upgrade_bundles);
        QCOMPARE(ours.update_bundles, mac.update_bundles);
        QCOMPARE(ours.atomic_update_bundles, mac.atomic_update_bundles);
        QCOMPARE(ours.strict_identifiers, mac.strict_identifiers);
        QCOMPARE(ours.relocatable_bundles, mac.relocatable_bundles);
    }
};

QTEST_GUILESS_MAIN(PkgbuildBundlesTest)
#include "tst_pkgbuild_bundles.moc"
