// Component property lists as pkgbuild --analyze writes them and --component-plist reads them:
// the defaults for the bundles found, a round trip of every setting, and the lists refused.
#include "bundle_analysis.h"
#include "component_plist.h"
#include "format_error.h"

#include <QtTest>

#include <string>
#include <vector>

using mactools::ComponentSettings;

namespace {

mactools::AnalyzedBundle bundle(const std::string& path, std::size_t parent, bool application)
{
    mactools::AnalyzedBundle found;
    found.info.path = "./" + path;
    found.parent = parent;
    found.application = application;
    return found;
}

std::vector<ComponentSettings> parsed(const std::string& text)
{
    return mactools::parse_component_plist(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), "the list");
}

std::string plist_of(const std::string& entries)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array>" + entries
        + "</array></plist>\n";
}

const std::string kEntry = "<dict><key>RootRelativeBundlePath</key><string>Applications/Foo.app</string>";

} // namespace

class TestComponentSettings : public QObject {
    Q_OBJECT
private slots:
    void defaults_for_the_bundles_found();
    void every_setting_round_trips();
    void refuses_data();
    void refuses();
};

void TestComponentSettings::defaults_for_the_bundles_found()
{
    const std::vector<ComponentSettings> settings = mactools::default_component_settings(
        {bundle("Applications/Foo.app", mactools::AnalyzedBundle::kNoParent, true),
         bundle("Applications/Foo.app/Contents/PlugIns/Bar.plugin", 0, false),
         bundle("Library/Tool.bundle", mactools::AnalyzedBundle::kNoParent, false)});
    QCOMPARE(settings.size(), std::size_t(2));
    QCOMPARE(settings[0].path, std::string("Applications/Foo.app"));
    QVERIFY(settings[0].relocatable && settings[0].strict_identifier && settings[0].version_checked);
    QCOMPARE(settings[0].overwrite_action, std::string("upgrade"));
    QCOMPARE(settings[0].children.size(), std::size_t(1));
    QCOMPARE(settings[0].children[0].path, std::string("Applications/Foo.app/Contents/PlugIns/Bar.plugin"));
    QCOMPARE(settings[0].children[0].overwrite_action, std::string());
    QCOMPARE(settings[1].path, std::string("Library/Tool.bundle"));
    QVERIFY(settings[1].children.empty());
}

void TestComponentSettings::every_setting_round_trips()
{
    ComponentSettings changed;
    changed.path = "Applications/Foo.app";
    changed.strict_identifier = false;
    changed.relocatable = false;
    changed.version_checked = false;
    changed.overwrite_action = "update";
    changed.children = {{"Applications/Foo.app/Contents/PlugIns/Bar.plugin", "upgrade"}};
    ComponentSettings plain;
    plain.path = "Library/Tool.bundle";
    const std::vector<ComponentSettings> back = parsed(mactools::write_component_plist({changed, plain}));
    QCOMPARE(back.size(), std::size_t(2));
    QCOMPARE(back[0].path, changed.path);
    QCOMPARE(back[0].strict_identifier, false);
    QCOMPARE(back[0].relocatable, false);
    QCOMPARE(back[0].version_checked, false);
    QCOMPARE(back[0].overwrite_action, std::string("update"));
    QCOMPARE(back[0].children.size(), std::size_t(1));
    QCOMPARE(back[0].children[0].path, changed.children[0].path);
    QCOMPARE(back[0].children[0].overwrite_action, std::string("upgrade"));
    QCOMPARE(back[1].path, plain.path);
    QVERIFY(back[1].relocatable && back[1].strict_identifier && back[1].version_checked);
}

void TestComponentSettings::refuses_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("not an array") << QString::fromStdString(
        "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict/></plist>\n");
    QTest::newRow("an entry without its path") << QString::fromStdString(plist_of("<dict/>"));
    QTest::newRow("a setting of the wrong type")
        << QString::fromStdString(plist_of(kEntry + "<key>BundleIsRelocatable</key><string>no</string></dict>"));
    QTest::newRow("an unknown overwrite action")
        << QString::fromStdString(plist_of(kEntry + "<key>BundleOverwriteAction</key><string>merge</string></dict>"));
    QTest::newRow("a path listed twice") << QString::fromStdString(plist_of(kEntry + "</dict>" + kEntry + "</dict>"));
    QTest::newRow("per-bundle scripts") << QString::fromStdString(
        plist_of(kEntry + "<key>BundlePreInstallScriptPath</key><string>pre</string></dict>"));
}

void TestComponentSettings::refuses()
{
    QFETCH(QString, text);
    try {
        parsed(text.toStdString());
        QFAIL("a list pkgbuild must refuse was read");
    } catch (const mactools::FormatError& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains("the list"), e.what());
    }
}

QTEST_APPLESS_MAIN(TestComponentSettings)
#include "tst_component_settings.moc"
