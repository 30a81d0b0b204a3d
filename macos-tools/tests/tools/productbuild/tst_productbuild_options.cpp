// productbuild's requirements of a synthesized Distribution: --product's pre-install
// requirements property list, --min-os-version and a package's own minimum, and
// --version with --synthesize; the installer holding to the OS version; the options
// refused because their form in a product archive could not be confirmed.
#include "tool_runner.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

class ProductbuildOptionsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString package_, minimum_package_;
    QProcessEnvironment env_ = QProcessEnvironment::systemEnvironment();

    QString requirements(const QString& name, const QByteArray& entries)
    {
        const QString path = dir_.filePath(name + ".plist");
        make_file(path,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
                  "1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">"
                  "<dict>"
                      + entries + "</dict></plist>\n");
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        env_.insert("CRATEMOOR_RECEIPTS_DIR", dir_.filePath("receipts"));
        env_.insert("CRATEMOOR_INSTALL_LOG", dir_.filePath("install.log"));
        make_file(dir_.filePath("root/file"), "f");
        package_ = dir_.filePath("plain.pkg");
        QCOMPARE(run_tool("pkgbuild",
                          {"--root", dir_.filePath("root"), "--identifier", "com.example.plain", "--install-location",
                           "/opt/plain", "--quiet", package_})
                     .exit_code,
                 0);
        minimum_package_ = dir_.filePath("minimum.pkg");
        QCOMPARE(run_tool("pkgbuild",
                          {"--root", dir_.filePath("root"), "--identifier", "com.example.minimum", "--install-location",
                           "/opt/minimum", "--min-os-version", "13.0", "--quiet", minimum_package_})
                     .exit_code,
                 0);
    }

    void synthesizes_the_requirements_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArrayList>("expected");
        QTest::addColumn<QByteArrayList>("absent");
        const QString both = requirements("both",
                                          "<key>os</key><array><string>10.13</string></array>"
                                          "<key>arch</key><array><string>arm64</string>"
                                          "<string>x86_64</string></array>");
        QTest::newRow("os and arch")
            << QStringList{"--product", both, "--package", package_}
            << QByteArrayList{"<options customize=\"never\" require-scripts=\"false\" "
                              "hostArchitectures=\"arm64,x86_64\"/>\n",
                              "    <volume-check>\n        <allowed-os-versions>\n            <os-version "
                              "min=\"10.13\"/>\n        </allowed-os-versions>\n    </volume-check>\n"}
            << QByteArrayList{};
        QTest::newRow("--min-os-version raises os")
            << QStringList{"--product", both, "--min-os-version", "12.0", "--package", package_}
            << QByteArrayList{"<os-version min=\"12.0\"/>", "hostArchitectures=\"arm64,x86_64\""}
            << QByteArrayList{"min=\"10.13\""};
        // pkgbuild --min-os-version makes the package require it when productbuild takes it.
        QTest::newRow("a package's own minimum")
            << QStringList{"--min-os-version", "12.0", "--package", package_, "--package", minimum_package_}
            << QByteArrayList{"<os-version min=\"13.0\"/>"} << QByteArrayList{"min=\"12.0\""};
        // Without "arch" the payload's executables say (none here: both).
        QTest::newRow("none: no volume check")
            << QStringList{"--package", package_} << QByteArrayList{"hostArchitectures=\"x86_64,arm64\""}
            << QByteArrayList{"volume-check"};
        QTest::newRow("--version and --identifier")
            << QStringList{"--identifier", "com.example.product", "--version", "2.5", "--package", package_}
            << QByteArrayList{"<product id=\"com.example.product\" version=\"2.5\"/>\n    <options "}
            << QByteArrayList{};
    }

    void synthesizes_the_requirements()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArrayList, expected);
        QFETCH(QByteArrayList, absent);
        const QString output = dir_.filePath("synthesized.dist");
        QFile::remove(output);
        const ToolResult built = run_tool("productbuild", QStringList{"--synthesize"} + args << output);
        QVERIFY2(built.exit_code == 0, built.err.constData());
        const QByteArray distribution = read_whole(output);
        for (const QByteArray& text : expected)
            QVERIFY2(distribution.contains(text), distribution.constData());
        for (const QByteArray& text : absent)
            QVERIFY2(!distribution.contains(text), distribution.constData());
    }

    void the_installer_holds_to_the_os_version_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("installs");
        QTest::newRow("10.13") << "10.13" << true;
        QTest::newRow("16.0") << "16.0" << false;
    }

    void the_installer_holds_to_the_os_version()
    {
        QFETCH(QString, version);
        QFETCH(bool, installs);
        const QString plist
            = requirements("os-" + version, "<key>os</key><array><string>" + version.toUtf8() + "</string></array>");
        const QString product = dir_.filePath("product-" + version + ".pkg");
        QCOMPARE(run_tool("productbuild", {"--product", plist, "--package", package_, "--quiet", product}).exit_code,
                 0);
        const QString target = dir_.filePath("target-" + version);
        QDir().mkpath(target);
        const ToolResult installed = run_tool("installer", {"-pkg", product, "-target", target}, env_);
        QCOMPARE(installed.exit_code, installs ? 0 : 1);
        QCOMPARE(QFileInfo::exists(target + "/opt/plain/file"), installs);
        if (!installs)
            QVERIFY2(installed.out.contains("this package needs macOS 16.0 or later; the target is 15.0."),
                     installed.out.constData());
    }

    // --root makes a destination root a component package of the product, installed where
    // it is told, with the product's identifier and version.
    void wraps_a_destination_root()
    {
        make_file(dir_.filePath("dstroot/usr/local/bin/tool"), "#!/bin/sh\n", 0755);
        const QString product = dir_.filePath("from-root.pkg");
        const ToolResult built = run_tool("productbuild",
                                          {"--root", dir_.filePath("dstroot"), "/opt/example", "--identifier",
                                           "com.example.rooted", "--version", "2.1", "--quiet", product},
                                          env_);
        QVERIFY2(built.exit_code == 0, built.err.constData());
        QTemporaryDir target;
        const ToolResult installed = run_tool("installer", {"-pkg", product, "-target", target.path()}, env_);
        QVERIFY2(installed.exit_code == 0, installed.out.constData());
        QVERIFY(installed.out.contains("installer: Package name is com.example.rooted\n"));
        QVERIFY(QFileInfo(target.filePath("opt/example/usr/local/bin/tool")).isExecutable());
        const ToolResult receipt = run_tool("pkgutil", {"--pkg-info", "com.example.rooted"}, env_);
        QVERIFY2(
            receipt.out.startsWith("package-id: com.example.rooted\nversion: 2.1\nvolume: /\nlocation: opt/example\n"),
            receipt.out.constData());
    }

    void refuses_what_it_cannot_write_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("--product ram") << QStringList{"--product", requirements("ram", "<key>ram</key><real>8</real>"),
                                                      "--package", package_}
                                       << QByteArray("the requirement \"ram\" of");
        QTest::newRow("--product, an unknown key")
            << QStringList{"--product", requirements("odd", "<key>colour</key><string>red</string>"), "--package",
                           package_}
            << QByteArray("has the key \"colour\", which is none of");
        QTest::newRow("--scripts") << QStringList{"--scripts", dir_.path(), "--package", package_}
                                   << QByteArray("--scripts is not supported by this productbuild");
        QTest::newRow("--plugins") << QStringList{"--plugins", dir_.path(), "--package", package_}
                                   << QByteArray("--plugins is not supported by this productbuild");
        QTest::newRow("--large-payload") << QStringList{"--large-payload", "--package", package_}
                                         << QByteArray("--large-payload is not supported by this productbuild");
        QTest::newRow("--content") << QStringList{"--content", dir_.path()}
                                   << QByteArray("--content is not supported by this productbuild");
        QTest::newRow("--root without an identifier")
            << QStringList{"--root", dir_.filePath("root"), "/opt", "--version", "1"}
            << QByteArray("--root makes the folder a component package: name its identifier with --identifier");
        QTest::newRow("--root with --package")
            << QStringList{"--root", dir_.filePath("root"), "/opt",  "--identifier", "a.b", "--version",
                           "1",      "--package",           package_}
            << QByteArray("--root builds its own package");
        QTest::newRow("--product with --distribution")
            << QStringList{"--product", requirements("with-dist", ""), "--distribution", dir_.filePath("d.dist")}
            << QByteArray("apply to a synthesized Distribution");
    }

    void refuses_what_it_cannot_write()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, message);
        const QString output = dir_.filePath("refused.pkg");
        const ToolResult refused = run_tool("productbuild", args << output);
        QCOMPARE(refused.exit_code, 1);
        QVERIFY2(refused.err.contains(message), refused.err.constData());
        QVERIFY(!QFileInfo::exists(output));
    }
};

QTEST_GUILESS_MAIN(ProductbuildOptionsTest)
#include "tst_productbuild_options.moc"
