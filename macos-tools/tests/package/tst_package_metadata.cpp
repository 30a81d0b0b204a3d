#include "format_error.h"
#include "package_info.h"

#include <QTemporaryDir>
#include <QTest>

using namespace mactools;

class PackageMetadataTest : public QObject {
    Q_OBJECT

private slots:
    void package_info_layout_and_round_trip()
    {
        PackageInfo info;
        info.identifier = "com.example.pkg";
        info.version = "1.0 \"beta\" & <more>";
        info.install_location = "/Applications";
        info.generator_version = "test";
        info.number_of_files = 5;
        info.install_kbytes = 12;
        info.bundles.push_back({"./My App.app", "com.example.app", "1.2", "42"});
        info.bundles.push_back({"./Plain.app", "", "", ""});
        info.upgrade_bundles = {"com.example.app"};
        info.has_postinstall = true;
        const std::string xml = write_package_info(info);
        QVERIFY(
            xml.find(
                "<pkg-info overwrite-permissions=\"true\" relocatable=\"false\" identifier=\"com.example.pkg\" "
                "postinstall-action=\"none\" version=\"1.0 &quot;beta&quot; &amp; &lt;more&gt;\" format-version=\"2\"")
            != std::string::npos);
        QVERIFY(xml.find("\n    <payload numberOfFiles=\"5\" installKBytes=\"12\"/>\n") != std::string::npos);
        QVERIFY(xml.find("<bundle path=\"./My App.app\" id=\"com.example.app\" CFBundleShortVersionString=\"1.2\" "
                         "CFBundleVersion=\"42\"/>")
                != std::string::npos);
        QVERIFY(xml.find("<upgrade-bundle>\n        <bundle id=\"com.example.app\"/>\n    </upgrade-bundle>")
                != std::string::npos);
        QVERIFY(xml.find("<relocate/>") != std::string::npos);
        QVERIFY(xml.find("<postinstall file=\"./postinstall\"/>") != std::string::npos);

        const PackageInfo back = parse_package_info(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size());
        QCOMPARE(back.identifier, info.identifier);
        QCOMPARE(back.version, info.version);
        QCOMPARE(back.install_location, info.install_location);
        QCOMPARE(back.number_of_files, 5u);
        QCOMPARE(back.bundles.size(), std::size_t(2));
        QCOMPARE(back.bundles[0].id, std::string("com.example.app"));
        QVERIFY(back.has_postinstall);
        QVERIFY(!back.has_preinstall);
    }

    // The bundle lists as a Mac-made PackageInfo holds them: a nested <bundle> is a bundle
    // of its own, and each list keeps only its own ids.
    void package_info_bundle_lists_are_read()
    {
        const std::string xml = R"(<?xml version="1.0" encoding="utf-8"?>
<pkg-info identifier="com.example.withapp" version="1.0" install-location="/Applications" auth="root">
    <bundle id="com.example.test" CFBundleVersion="1.0" path="./test.app">
        <bundle id="com.example.helper" path="./test.app/Contents/Library/Helper.app"/>
    </bundle>
    <bundle-version><bundle id="com.example.test"/><bundle id="com.example.helper"/></bundle-version>
    <upgrade-bundle><bundle id="com.example.test"/></upgrade-bundle>
    <update-bundle/>
    <atomic-update-bundle/>
    <strict-identifier><bundle id="com.example.test"/></strict-identifier>
    <relocate><bundle id="com.example.test"/></relocate>
</pkg-info>)";
        const PackageInfo info = parse_package_info(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size());
        QCOMPARE(info.bundles.size(), std::size_t(2));
        QCOMPARE(info.bundles[1].path, std::string("./test.app/Contents/Library/Helper.app"));
        QCOMPARE(info.bundles[1].id, std::string("com.example.helper"));
        QCOMPARE(info.version_checked, (std::vector<std::string>{"com.example.test", "com.example.helper"}));
        QCOMPARE(info.upgrade_bundles, std::vector<std::string>{"com.example.test"});
        QVERIFY(info.update_bundles.empty());
        QCOMPARE(info.strict_identifiers, std::vector<std::string>{"com.example.test"});
        QCOMPARE(info.relocatable_bundles, std::vector<std::string>{"com.example.test"});
        // Written back, the lists come out as they went in.
        const std::string again = write_package_info(info);
        const PackageInfo back = parse_package_info(reinterpret_cast<const std::uint8_t*>(again.data()), again.size());
        QCOMPARE(back.relocatable_bundles, info.relocatable_bundles);
        QCOMPARE(back.version_checked, info.version_checked);
        QCOMPARE(back.bundles.size(), info.bundles.size());
    }

    void package_info_without_identifier_is_refused()
    {
        const std::string xml = "<pkg-info version=\"1\"/>";
        QVERIFY_THROWS_EXCEPTION(FormatError,
                                 parse_package_info(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()));
    }
};

QTEST_GUILESS_MAIN(PackageMetadataTest)
#include "tst_package_metadata.moc"
