// The codesign tool on files and bundles it is given: its messages on standard error and its
// exit statuses, bundles sealed inside out (nested code, symbolic links, localized resources),
// one change to a signed bundle and what verifying it says, and a Developer-ID-like identity
// from the keychain with a timestamp from a local authority.
#include "local_timestamp_authority.h"
#include "test_signing_chain.h"
#include "tool_runner.h"
#include "unsigned_macho.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

QByteArray info_plist(const QString& identifier, const QString& executable)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                          "\t<key>CFBundleExecutable</key>\n\t<string>%1</string>\n"
                          "\t<key>CFBundleIdentifier</key>\n\t<string>%2</string>\n"
                          "\t<key>CFBundlePackageType</key>\n\t<string>APPL</string>\n</dict>\n</plist>\n")
        .arg(executable, identifier)
        .toUtf8();
}

// App.app with a resource, a localized one, a link, a loose helper and a framework.
void make_app(const QString& app)
{
    make_file(app + "/Contents/Info.plist", info_plist("com.example.app", "App"));
    make_file(app + "/Contents/MacOS/App", test_macho::unsigned_slice({}), 0755);
    test_macho::UnsignedSlice helper;
    helper.fill = 0x11;
    make_file(app + "/Contents/MacOS/helper", test_macho::unsigned_slice(helper), 0755);
    make_file(app + "/Contents/Resources/a.txt", "resource a\n");
    make_file(app + "/Contents/Resources/en.lproj/Localizable.strings", "\"hello\" = \"hello\";\n");
    QFile::link("a.txt", app + "/Contents/Resources/link");
    const QString kit = app + "/Contents/Frameworks/Kit.framework";
    test_macho::UnsignedSlice dylib;
    dylib.file_type = test_macho::kFileDylib;
    dylib.fill = 0x33;
    make_file(kit + "/Versions/A/Kit", test_macho::unsigned_slice(dylib), 0755);
    make_file(kit + "/Versions/A/Resources/Info.plist", info_plist("com.example.kit", "Kit"));
    QFile::link("A", kit + "/Versions/Current");
    QFile::link("Versions/Current/Kit", kit + "/Kit");
    QFile::link("Versions/Current/Resources", kit + "/Resources");
}

} // namespace

class TestCodesign : public QObject {
    Q_OBJECT

    QTemporaryDir work_;
    QString keychain_;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CRATEMOOR_KEYCHAIN_DIR"), keychain_);
        return env;
    }
    ToolResult codesign(const QStringList& args, const QProcessEnvironment* env = nullptr) const
    {
        return run_tool(QStringLiteral("codesign"), args, env != nullptr ? *env : environment());
    }
    QString fresh(const QString& name) const
    {
        const QString folder = work_.filePath(name);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        return folder;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(work_.isValid());
        keychain_ = work_.filePath(QStringLiteral("keychain"));
    }

    void signs_verifies_and_displays_a_file()
    {
        const QString folder = fresh("file");
        const QString tool = folder + "/tool";
        make_file(tool, test_macho::unsigned_slice({}), 0755);
        ToolResult result = codesign({"-v", tool});
        QCOMPARE(result.exit_code, 1);
        QCOMPARE(result.err, QByteArray(tool.toUtf8() + ": code object is not signed at all\n"));

        result = codesign({"-s", "-", "-v", tool});
        QVERIFY2(result.exit_code == 0, result.err.constData());
        QCOMPARE(result.err, QByteArray(tool.toUtf8() + ": signed Mach-O thin (arm64) [tool]\n"));
        result = codesign({"--verify", "--strict", "-v", tool});
        QCOMPARE(result.exit_code, 0);
        QCOMPARE(result.err,
                 QByteArray(tool.toUtf8() + ": valid on disk\n" + tool.toUtf8()
                            + ": satisfies its Designated Requirement\n"));
        result = codesign({"-s", "-", tool});
        QCOMPARE(result.exit_code, 1);
        QCOMPARE(result.err, QByteArray(tool.toUtf8() + ": is already signed\n"));

        result = codesign({"-d", "-v", tool});
        QCOMPARE(result.exit_code, 0);
        const QStringList lines = QString::fromUtf8(result.err).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.value(0), "Executable=" + tool);
        QCOMPARE(lines.value(1), QStringLiteral("Identifier=tool"));
        QCOMPARE(lines.value(2), QStringLiteral("Format=Mach-O thin (arm64)"));
        QVERIFY2(QRegularExpression(QStringLiteral("^CodeDirectory v=20400 size=\\d+ flags=0x2\\(adhoc\\) "
                                                   "hashes=5\\+2 location=embedded$"))
                     .match(lines.value(3))
                     .hasMatch(),
                 qPrintable(lines.value(3)));
        QVERIFY(lines.contains("Signature=adhoc"));
        QVERIFY(lines.contains("TeamIdentifier=not set"));
        QVERIFY(lines.contains("Internal requirements count=0 size=12"));
        result = codesign({"-d", "-r-", tool});
        QVERIFY2(result.out.startsWith("# designated => cdhash H\""), result.out.constData());

        result = codesign({"--remove-signature", tool});
        QCOMPARE(result.exit_code, 0);
        QCOMPARE(read_whole(tool), test_macho::unsigned_slice({}));
    }

    // Without --continue the first path that fails ends the run; with it, every path is tried.
    void stops_at_the_first_failure_unless_told()
    {
        const QString folder = fresh("continue");
        make_file(folder + "/plain.txt", "not code\n");
        make_file(folder + "/tool", test_macho::unsigned_slice({}), 0755);
        ToolResult result = codesign({"-s", "-", folder + "/plain.txt", folder + "/tool"});
        QCOMPARE(result.exit_code, 1);
        QCOMPARE(codesign({"-v", folder + "/tool"}).exit_code, 1); // never reached
        result = codesign({"-s", "-", "--continue", folder + "/plain.txt", folder + "/tool"});
        QCOMPARE(result.exit_code, 1);
        QCOMPARE(codesign({"-v", folder + "/tool"}).exit_code, 0);
    }

    void refuses_what_it_does_not_do_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("explicit requirement") << QStringList{"-v", "-R", "anchor apple", "x"} << 2 << "-R";
        QTest::newRow("detached") << QStringList{"-s", "-", "-D", "sig", "x"} << 2 << "detached signatures";
        QTest::newRow("unknown flag") << QStringList{"-s", "-", "-o", "sparkly", "x"} << 2
                                      << "unrecognized option flag \"sparkly\"";
        QTest::newRow("no identity") << QStringList{"-s", "Nobody", "x"} << 1 << "Nobody: no identity found";
        QTest::newRow("no operation") << QStringList{"x"} << 2 << "no operation given";
    }
    void refuses_what_it_does_not_do()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, message);
        const ToolResult result = codesign(args);
        QCOMPARE(result.exit_code, status);
        QVERIFY2(QString::fromUtf8(result.err).contains(message), result.err.constData());
    }

    // Without --deep nested code must be signed first; with it, it is signed inside out, and
    // the seal records it by cdhash and requirement, the link as a link, the lproj as optional.
    void seals_a_bundle()
    {
        const QString app = fresh("seal") + "/App.app";
        make_app(app);
        ToolResult result = codesign({"-s", "-", app});
        QCOMPARE(result.exit_code, 1);
        QVERIFY2(result.err.contains("code object is not signed at all\nIn subcomponent: "), result.err.constData());

        result = codesign({"-s", "-", "--deep", "-v", app});
        QVERIFY2(result.exit_code == 0, result.err.constData());
        // Inside out: the framework and the helper before the app.
        QVERIFY2(result.err.endsWith(app.toUtf8() + ": signed app bundle with Mach-O thin (arm64) [com.example.app]\n"),
                 result.err.constData());
        QVERIFY(
            result.err.contains("Kit.framework: signed framework bundle with Mach-O thin (arm64) [com.example.kit]\n"));
        QVERIFY(result.err.contains("MacOS/helper: signed Mach-O thin (arm64) [helper]\n"));
        result = codesign({"--verify", "--deep", "--strict", "-v", app});
        QVERIFY2(result.exit_code == 0, result.err.constData());
        QVERIFY(result.err.contains(": valid on disk\n"));
        const QString seal = QString::fromUtf8(read_whole(app + "/Contents/_CodeSignature/CodeResources"));
        QVERIFY(seal.contains("\t<key>files</key>\n\t<dict>\n\t\t<key>Resources/a.txt</key>\n\t\t<data>\n"));
        QVERIFY(
            seal.contains("\t\t<key>Resources/en.lproj/Localizable.strings</key>\n\t\t<dict>\n\t\t\t<key>hash</key>"));
        QVERIFY(seal.contains(
            "\t\t<key>Resources/link</key>\n\t\t<dict>\n\t\t\t<key>symlink</key>\n\t\t\t<string>a.txt</string>"));
        QVERIFY(seal.contains("\t\t<key>Frameworks/Kit.framework</key>\n\t\t<dict>\n\t\t\t<key>cdhash</key>"));
        QVERIFY(seal.contains("\t\t<key>MacOS/helper</key>\n\t\t<dict>\n\t\t\t<key>cdhash</key>"));
        QVERIFY(seal.contains("<key>requirement</key>\n\t\t\t<string>cdhash H\""));
        QVERIFY(seal.contains("\t<key>rules2</key>"));
        QVERIFY(!seal.contains("<key>Info.plist</key>\n\t\t<dict>\n\t\t\t<key>hash2"));
        QVERIFY(QFile::exists(app + "/Contents/Frameworks/Kit.framework/Versions/A/_CodeSignature/CodeResources"));

        // The main executable named alone is verified as its bundle.
        result = codesign({"--verify", "-v", app + "/Contents/MacOS/App"});
        QVERIFY2(result.exit_code == 0, result.err.constData());
        result = codesign({"-d", "-vv", app});
        QCOMPARE(result.exit_code, 0);
        QVERIFY2(result.err.contains("Identifier=com.example.app\nFormat=app bundle with Mach-O thin (arm64)\n"),
                 result.err.constData());
        QVERIFY(result.err.contains("Info.plist entries=3\n"));
        QVERIFY2(result.err.contains("Sealed Resources version=2 rules=13 files=5\n"), result.err.constData());
        // Info.plist, requirements and resources bound: three special slots.
        QVERIFY(result.err.contains(" flags=0x2(adhoc) hashes=5+3 location=embedded\n"));
    }

    // A framework whose Versions/Current leads out of it is refused, and nothing outside is touched.
    void refuses_a_framework_link_that_leaves_it()
    {
        const QString folder = fresh("escape");
        const QString outside = folder + "/outside";
        test_macho::UnsignedSlice dylib;
        dylib.file_type = test_macho::kFileDylib;
        make_file(outside + "/Kit", test_macho::unsigned_slice(dylib), 0755);
        make_file(outside + "/Resources/Info.plist", info_plist("com.example.kit", "Kit"));
        const QString kit = folder + "/Kit.framework";
        QDir().mkpath(kit + "/Versions");
        QFile::link(outside, kit + "/Versions/Current");
        const ToolResult result = codesign({"-s", "-", kit});
        QCOMPARE(result.exit_code, 1);
        QVERIFY2(result.err.contains("Versions/Current does not name a version of the framework"),
                 result.err.constData());
        QCOMPARE(read_whole(outside + "/Kit"), test_macho::unsigned_slice(dylib));
        QVERIFY(!QFile::exists(outside + "/_CodeSignature"));

        // An app whose _CodeSignature is a link elsewhere: refused, the link's target untouched.
        const QString app = folder + "/App.app";
        make_app(app);
        QFile::link(outside, app + "/Contents/_CodeSignature");
        const ToolResult linked = codesign({"-s", "-", "--deep", app});
        QCOMPARE(linked.exit_code, 1);
        QVERIFY2(linked.err.contains("_CodeSignature is a symbolic link"), linked.err.constData());
        QVERIFY(!QFile::exists(outside + "/CodeResources"));
    }

    // One change to a signed bundle, and what --verify says of it.
    void finds_a_changed_bundle_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("expected");
        QTest::newRow("resource modified")
            << "modify"
            << ": a sealed resource is missing or invalid\nfile modified: %1/Resources/a.txt\n";
        QTest::newRow("resource added")
            << "add"
            << ": a sealed resource is missing or invalid\nfile added: %1/Resources/new.txt\n";
        QTest::newRow("resource missing")
            << "remove"
            << ": a sealed resource is missing or invalid\nfile missing: %1/Resources/a.txt\n";
        QTest::newRow("link retargeted")
            << "relink"
            << ": a sealed resource is missing or invalid\nfile modified: %1/Resources/link\n";
        QTest::newRow("Info.plist") << "info"
                                    << ": invalid Info.plist (plist or signature have been modified)\n";
        QTest::newRow("main executable") << "executable"
                                         << ": invalid signature (code or signature have been modified)\n";
        QTest::newRow("nested framework") << "framework"
                                          << ": invalid signature (code or signature have been modified)\nIn "
                                             "subcomponent: %1/Frameworks/Kit.framework\n";
    }
    void finds_a_changed_bundle()
    {
        QFETCH(QString, change);
        QFETCH(QString, expected);
        const QString app = fresh("changed") + "/App.app";
        make_app(app);
        QCOMPARE(codesign({"-s", "-", "--deep", app}).exit_code, 0);
        const QString contents = app + "/Contents";
        const auto flip = [](const QString& path, qint64 at) {
            QByteArray bytes = read_whole(path);
            bytes[at] = static_cast<char>(bytes[at] ^ 1);
            make_file(path, bytes, 0755);
        };
        if (change == "modify")
            make_file(contents + "/Resources/a.txt", "resource A\n");
        else if (change == "add")
            make_file(contents + "/Resources/new.txt", "new\n");
        else if (change == "remove")
            QFile::remove(contents + "/Resources/a.txt");
        else if (change == "relink") {
            QFile::remove(contents + "/Resources/link");
            QFile::link("en.lproj", contents + "/Resources/link");
        } else if (change == "info")
            make_file(contents + "/Info.plist", info_plist("com.example.app", "App") + "\n");
        else if (change == "executable")
            flip(contents + "/MacOS/App", 0x1800);
        else
            flip(contents + "/Frameworks/Kit.framework/Versions/A/Kit", 0x2000);
        const ToolResult result = codesign({"--verify", "--deep", "--strict", "-v", app});
        QCOMPARE(result.exit_code, 1);
        QCOMPARE(QString::fromUtf8(result.err), app + QString(expected).replace("%1", contents));
    }

    // A Developer-ID-like identity imported from a .p12, the hardened runtime, entitlements and
    // a timestamp from a local authority: what -d shows of them, and a designated requirement
    // that holds.
    void signs_with_an_identity()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            SKIP_OR_FAIL_IN_CI("the openssl command is not installed: the local timestamp authority needs it");
        const TestCert root = make_root(QStringLiteral("Codesign Test Root"));
        const TestCert authority
            = make_developer_id_authority(QStringLiteral("Developer ID Certification Authority"), root);
        const TestCert leaf = make_developer_id_application(
            QStringLiteral("Developer ID Application: Example (TEAM123456)"), QStringLiteral("TEAM123456"), authority);
        const TestCert stamper = make_timestamp_authority(QStringLiteral("Codesign Test Timestamps"), root);
        const QString folder = fresh("identity");
        QDir().mkpath(folder + "/tsa");
        LocalTimestampAuthority tsa(stamper.pem(), stamper.private_key_pem(), folder + "/tsa");
        QVERIFY2(tsa.listening(), qPrintable(tsa.error()));
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("CRATEMOOR_KEYCHAIN_DIR"), folder + "/keychain");
        env.insert(QStringLiteral("CRATEMOOR_TIMESTAMP_URL"), tsa.url());
        make_file(folder + "/id.p12", make_p12(leaf, {authority, root}, "pw"));
        const ToolResult imported
            = run_tool(QStringLiteral("security"), {"import", folder + "/id.p12", "-P", "pw"}, env);
        QVERIFY2(imported.exit_code == 0, imported.err.constData());
        make_file(folder + "/keychain/trust/root.pem", root.pem());
        const QByteArray entitlements = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                                        "\t<key>com.apple.security.cs.allow-jit</key>\n\t<true/>\n</dict>\n</plist>\n";
        make_file(folder + "/app.entitlements", entitlements);
        const QString tool = folder + "/tool";
        make_file(tool,
                  test_macho::unsigned_universal(
                      {test_macho::UnsignedSlice{}, test_macho::UnsignedSlice{test_macho::kCpuX86_64Type}}),
                  0755);
        ToolResult result = codesign({"-s", "Developer ID Application: Example", "-o", "runtime", "--timestamp",
                                      "--entitlements", folder + "/app.entitlements", "-i", "com.example.tool", tool},
                                     &env);
        QVERIFY2(result.exit_code == 0, result.err.constData() + tsa.log());
        QCOMPARE(tsa.requests(), 2); // one token per slice
        result = codesign({"-v", "-v", tool}, &env);
        QVERIFY2(result.exit_code == 0, result.err.constData());
        QVERIFY(result.err.contains(": satisfies its Designated Requirement\n"));
        result = codesign({"-d", "-vvv", "-r-", "--entitlements", ":-", tool}, &env);
        QCOMPARE(result.exit_code, 0);
        const QString shown = QString::fromUtf8(result.err);
        QVERIFY2(shown.contains("Format=Mach-O universal (arm64 x86_64)\n"), qPrintable(shown));
        QVERIFY(shown.contains(" flags=0x10000(runtime) "));
        QVERIFY(shown.contains("CodeDirectory v=20500 "));
        QVERIFY(shown.contains("Authority=Developer ID Application: Example (TEAM123456)\n"
                               "Authority=Developer ID Certification Authority\nAuthority=Codesign Test Root\n"));
        QVERIFY(QRegularExpression(QStringLiteral("\nTimestamp=\\w{3} \\d+, \\d{4} at \\d+:\\d\\d:\\d\\d [AP]M\n"))
                    .match(shown)
                    .hasMatch());
        QVERIFY(shown.contains("TeamIdentifier=TEAM123456\nRuntime Version=14.0.0\n"));
        QVERIFY(shown.contains("Internal requirements count=1 size="));
        QVERIFY(result.out.startsWith("designated => identifier com.example.tool and certificate leaf = H\""
                                      + leaf.sha1_hex().toLower().toUtf8() + "\"\n"));
        QVERIFY(result.out.endsWith(entitlements));

        // The certificates as the signature carries them, leaf first, and a runtime version given.
        result = codesign({"-d", "--extract-certificates=" + folder + "/cert", tool}, &env);
        QCOMPARE(result.exit_code, 0);
        QCOMPARE(read_whole(folder + "/cert0"), leaf.der());
        QCOMPARE(read_whole(folder + "/cert1"), authority.der());
        QCOMPARE(read_whole(folder + "/cert2"), root.der());
        result = codesign({"-f", "-s", "Developer ID Application: Example", "-o", "runtime", "--timestamp=none",
                           "--runtime-version", "12.3", tool},
                          &env);
        QVERIFY2(result.exit_code == 0, result.err.constData());
        QVERIFY(codesign({"-d", "-v", tool}, &env).err.contains("Runtime Version=12.3.0\n"));
    }
};

QTEST_GUILESS_MAIN(TestCodesign)
#include "tst_codesign.moc"
