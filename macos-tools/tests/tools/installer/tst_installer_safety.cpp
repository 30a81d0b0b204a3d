// The installer against packages written to get out of the target: receipts sent
// elsewhere through links, payloads that disagree with their Bom, identifiers and
// versions that cannot name a receipt, and scripts handed the caller's environment.
#include "tool_runner.h"

#include "hostile_package.h"
#include "receipts_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

const QString kIdentifier = "com.example.hostile";

QStringList entries_of(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

bool exists_without_following(const QString& path)
{
    struct stat st { };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

class InstallerSafetyTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString sentinel_; // a folder outside every target that no install may touch
    QStringList sentinel_before_;
    QTemporaryDir* work_ = nullptr;

    QString work(const QString& name) const { return work_->filePath(name); }
    QString target() const { return work("target"); }
    QString receipts() const { return work("receipts"); }
    QString marker() const { return work("preinstall ran"); }

    // The installer's own settings; scripts must not see them.
    QProcessEnvironment environment(bool own_receipts_folder = true) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("CRATEMOOR_INSTALL_LOG", work("install.log"));
        if (own_receipts_folder)
            env.insert("CRATEMOOR_RECEIPTS_DIR", receipts());
        else
            env.remove("CRATEMOOR_RECEIPTS_DIR");
        return env;
    }

    std::string marking_preinstall() const { return "#!/bin/sh\ntouch '" + marker().toStdString() + "'\n"; }

    ToolResult install(const HostilePackage& package, const QProcessEnvironment& env)
    {
        const QString path = work("hostile.pkg");
        write_package(path, package);
        return run_tool("installer", {"-pkg", path, "-target", target()}, env);
    }

    QStringList receipt_files() const { return entries_of(receipts()); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        sentinel_ = dir_.filePath("sentinel");
        make_file(sentinel_ + "/keep.txt", "keep");
        make_file(sentinel_ + "/nested/keep.txt", "keep", 0600);
        mactools::Receipt planted;
        planted.identifier = kIdentifier.toStdString();
        planted.version = "6.6.6-outside";
        mactools::write_receipt(sentinel_.toStdString(), planted, bom_listing({}));
    }

    void init()
    {
        work_ = new QTemporaryDir(dir_.filePath("work-XXXXXX"));
        QVERIFY(work_->isValid());
        QVERIFY(QDir().mkpath(target()));
        sentinel_before_ = snapshot_sentinels(sentinel_);
    }

    void cleanup()
    {
        QCOMPARE(snapshot_sentinels(sentinel_), sentinel_before_);
        delete work_;
        work_ = nullptr;
    }

    void refuses_identities_that_cannot_name_a_receipt_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("error");
        const QString id = kIdentifier;
        QTest::newRow("identifier too long for a receipt name")
            << QString(250, 'a') << "1.0"
            << "the package identifier \"" + QString(80, 'a') + "...\" is 250 bytes long; at most 249 are allowed";
        QTest::newRow("identifier with a newline")
            << "com.example\nfake"
            << "1.0"
            << "the package identifier \"com.example\\x0afake\" holds a control character";
        QTest::newRow("identifier with a tab")
            << "com.example\tx"
            << "1.0"
            << "the package identifier \"com.example\\x09x\" holds a control character";
        QTest::newRow("identifier with DEL") << "com.example\x7f"
                                             << "1.0"
                                             << "the package identifier \"com.example\\x7f\" holds a control character";
        QTest::newRow("identifier with a slash") << "../../../etc/evil"
                                                 << "1.0"
                                                 << "the package identifier \"../../../etc/evil\" holds a \"/\"";
        QTest::newRow("identifier ..") << ".."
                                       << "1.0"
                                       << "the package identifier \"..\" starts with \".\"";
        QTest::newRow("identifier .") << "."
                                      << "1.0"
                                      << "the package identifier \".\" starts with \".\"";
        QTest::newRow("version too long")
            << id << QString(256, '9')
            << "the package version \"" + QString(80, '9') + "...\" is 256 bytes long; at most 255 are allowed";
        QTest::newRow("version with a newline") << id << "1.0\n2.0"
                                                << "the package version \"1.0\\x0a2.0\" holds a control character";
        QTest::newRow("version with a tab") << id << "1.0\t"
                                            << "the package version \"1.0\\x09\" holds a control character";
        QTest::newRow("version with a slash") << id << "1/0"
                                              << "the package version \"1/0\" holds a \"/\"";
    }

    // Refused before anything happens: no script runs, nothing is unpacked, no receipt.
    void refuses_identities_that_cannot_name_a_receipt()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, version);
        QFETCH(QString, error);
        HostilePackage package;
        package.identifier = identifier.toStdString();
        package.version = version.toStdString();
        package.payload = {file_item("./file")};
        package.preinstall = marking_preinstall();
        const ToolResult result = install(package, environment());
        QCOMPARE(result.exit_code, 1);
        QCOMPARE(QString::fromUtf8(result.out), "installer: Error - " + error + "\n");
        QVERIFY(!QFileInfo::exists(marker()));
        QCOMPARE(entries_of(target()), QStringList());
        QCOMPARE(receipt_files(), QStringList());
    }

    // The longest identifier that fits "<identifier>.plist" in a file name installs,
    // and a payload may leave out "." while its Bom lists it.
    void installs_the_longest_identifier()
    {
        HostilePackage package;
        package.identifier = std::string(249, 'a');
        package.payload = {file_item("./file", "content")};
        package.preinstall = marking_preinstall();
        const ToolResult result = install(package, environment());
        QCOMPARE(result.exit_code, 0);
        QVERIFY(QFileInfo::exists(marker()));
        QCOMPARE(read_whole(target() + "/file"), QByteArray("content"));
        const QString id = QString::fromStdString(package.identifier);
        QCOMPARE(receipt_files(), QStringList({id + ".bom", id + ".plist"}));
        const ToolResult files = run_tool("pkgutil", {"--files", id}, environment());
        QCOMPARE(files.exit_code, 0);
        QCOMPARE(files.out, QByteArray("file\n"));
    }

    // Placing and removing hold one or two descriptors for each folder level they are in. A
    // payload nested far deeper than the installer's soft limit on open files installs and
    // upgrades when the hard limit leaves room; when it does not, the upgrade is refused
    // before anything is placed, and nothing of the install is left in the target.
    void a_payload_nested_deeper_than_the_descriptor_limit_data()
    {
        QTest::addColumn<QString>("limits");
        QTest::addColumn<bool>("upgrades");
        QTest::newRow("the hard limit leaves room") << "--nofile=128:4096" << true;
        QTest::newRow("the hard limit does not") << "--nofile=128:128" << false;
    }

    void a_payload_nested_deeper_than_the_descriptor_limit()
    {
        QFETCH(QString, limits);
        QFETCH(bool, upgrades);
        constexpr int kLevels = 300;
        HostilePackage package;
        package.identifier = kIdentifier.toStdString();
        package.payload = {folder_item(".")};
        std::string deep = ".";
        for (int level = 0; level < kLevels; ++level) {
            deep += "/d";
            package.payload.push_back(folder_item(deep));
        }
        package.payload.push_back(file_item(deep + "/leaf.txt", "version 1"));
        const QString path = work("deep.pkg");
        const auto run_limited = [&] {
            return run_tool("prlimit", {limits, tool_path("installer"), "-pkg", path, "-target", target()},
                            environment());
        };
        write_package(path, package);
        const ToolResult installed = run_limited();
        QVERIFY2(installed.exit_code == 0, installed.out.constData());
        const QString leaf = target() + "/" + QString::fromStdString(deep.substr(2)) + "/leaf.txt";
        QCOMPARE(read_whole(leaf), QByteArray("version 1"));

        package.payload.back() = file_item(deep + "/leaf.txt", "version 2");
        package.payload.push_back(file_item("./beside.txt", "version 2"));
        write_package(path, package);
        const QStringList before = describe_tree(target(), false);
        const ToolResult upgraded = run_limited();
        if (upgrades) {
            QVERIFY2(upgraded.exit_code == 0, upgraded.out.constData());
            QCOMPARE(read_whole(leaf), QByteArray("version 2"));
        } else {
            QVERIFY(upgraded.exit_code != 0);
            QVERIFY2(upgraded.out.contains("Too many open files"), upgraded.out.constData());
            QCOMPARE(describe_tree(target(), false), before);
        }
        QVERIFY2(!exists_without_following(target() + "/.cratemoor-installer"),
                 "the install left its private folder in the target");
    }

    void keeps_receipts_inside_the_target_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("scripts_may_run");
        // The receipts folder does not exist yet; the payload brings it as a link out.
        QTest::newRow("payload brings var/db/receipts as a link out") << "payload link"
                                                                      << "var/db/receipts" << true;
        // An earlier package left the link behind.
        QTest::newRow("var/db/receipts already a link out")
            << "link on disk"
            << "is a symbolic link; receipts are never written" << false;
        QTest::newRow("var/db/receipts already a dangling link")
            << "dangling link"
            << "is a symbolic link; receipts are never written" << false;
        QTest::newRow("a file where var/db goes") << "file on disk"
                                                  << "cannot create the receipts folder \"TARGET/var/db\"" << false;
    }

    // Without $CRATEMOOR_RECEIPTS_DIR the receipt goes to <target>/var/db/receipts;
    // it is never written through a link, and a folder that cannot be made ends
    // the install before the scripts run or anything is unpacked.
    void keeps_receipts_inside_the_target()
    {
        QFETCH(QString, planted);
        QFETCH(QString, error);
        QFETCH(bool, scripts_may_run);
        HostilePackage package;
        package.payload = {file_item("./file")};
        package.preinstall = marking_preinstall();
        if (planted == "payload link") {
            package.payload = {folder_item("./var"), folder_item("./var/db"),
                               link_item("./var/db/receipts", sentinel_.toStdString()), file_item("./file")};
        } else if (planted == "file on disk") {
            make_file(target() + "/var/db", "not a folder");
        } else {
            QVERIFY(QDir().mkpath(target() + "/var/db"));
            const QString to = planted == "dangling link" ? sentinel_ + "/not yet" : sentinel_;
            QVERIFY(QFile::link(to, target() + "/var/db/receipts"));
        }
        const QStringList before = entries_of(target());
        const ToolResult result = install(package, environment(false));
        QCOMPARE(result.exit_code, 1);
        QVERIFY2(result.out.contains("installer: Error - "), result.out.constData());
        QVERIFY2(result.out.contains(error.replace("TARGET", QFileInfo(target()).canonicalFilePath()).toUtf8()),
                 result.out.constData());
        QVERIFY(!exists_without_following(sentinel_ + "/not yet"));
        if (!scripts_may_run) {
            QVERIFY(!QFileInfo::exists(marker()));
            QCOMPARE(entries_of(target()), before);
        }
        // No staged receipt file is left behind either.
        const QString folder = target() + "/var/db/receipts";
        if (QFileInfo(folder).isDir() && !QFileInfo(folder).isSymLink())
            QCOMPARE(entries_of(folder), QStringList());
    }

    // $CRATEMOOR_RECEIPTS_DIR is the caller's own choice: a link there is followed.
    void follows_a_receipts_folder_the_caller_chose()
    {
        QVERIFY(QDir().mkpath(work("real receipts")));
        QVERIFY(QFile::link(work("real receipts"), receipts()));
        HostilePackage package;
        package.payload = {file_item("./file")};
        const ToolResult result = install(package, environment());
        QCOMPARE(result.exit_code, 0);
        QCOMPARE(entries_of(work("real receipts")), QStringList({kIdentifier + ".bom", kIdentifier + ".plist"}));
    }

    void holds_the_payload_to_its_bom_data()
    {
        QTest::addColumn<QString>("mismatch");
        QTest::addColumn<QString>("error"); // empty: the install succeeds
        QTest::addColumn<QString>("kept_out"); // a path the install must not create
        QTest::newRow("a file the Bom does not list") << "extra file"
                                                      << "the payload holds \"./extra\", which its Bom does not list"
                                                      << "extra";
        // Device nodes are refused outright, whatever the Bom says.
        QTest::newRow("a device the Bom does not list") << "extra device"
                                                        << "entry \"./disk\" is a character device; packages that "
                                                           "install device nodes, fifos or sockets are not supported"
                                                        << "disk";
        QTest::newRow("a device where the Bom lists a file")
            << "device for file"
            << "entry \"./disk\" is a character device; packages that install device nodes, fifos or sockets are not "
               "supported"
            << "disk";
        QTest::newRow("a path through what the Bom lists as a file")
            << "through a file"
            << "the payload holds \"./file/inner\", which its Bom does not list"
            << "file";
        QTest::newRow("a link where the Bom lists a folder")
            << "link for folder"
            << "the payload holds \"./dir\" (symbolic link) but its Bom lists it as folder"
            << "dir";
        QTest::newRow("Bom paths the payload does not hold")
            << "missing"
            << "the Bom lists \"./gone\" and 2 more paths that the payload does not hold"
            << "";
        QTest::newRow("no Bom at all") << "no Bom"
                                       << "the package has a payload but no Bom to check it against"
                                       << "file";
        QTest::newRow("names spelled without ./ and with a trailing slash") << "spelling"
                                                                            << ""
                                                                            << "";
    }

    void holds_the_payload_to_its_bom()
    {
        QFETCH(QString, mismatch);
        QFETCH(QString, error);
        QFETCH(QString, kept_out);
        HostilePackage package;
        package.payload = {file_item("./file")};
        if (mismatch == "extra file") {
            package.bom_items = package.payload;
            package.payload.push_back(file_item("./extra"));
        } else if (mismatch == "extra device") {
            package.bom_items = package.payload;
            package.payload.push_back(char_device_item("./disk", makedev(1, 3)));
        } else if (mismatch == "device for file") {
            package.bom_items = {file_item("./file"), file_item("./disk")};
            package.payload.push_back(char_device_item("./disk", makedev(1, 3)));
        } else if (mismatch == "through a file") {
            package.bom_items = package.payload;
            package.payload.push_back(file_item("./file/inner"));
        } else if (mismatch == "link for folder") {
            package.bom_items = {file_item("./file"), folder_item("./dir")};
            package.payload.push_back(link_item("./dir", sentinel_.toStdString()));
        } else if (mismatch == "missing") {
            package.bom_items = {file_item("./file"), file_item("./gone/a"), file_item("./gone/b")};
        } else if (mismatch == "no Bom") {
            package.with_bom = false;
        } else {
            package.bom_items = {folder_item("./dir"), file_item("./dir/x"), file_item("./file")};
            package.payload = {folder_item("dir/"), file_item("dir//x"), file_item("file")};
        }
        const ToolResult result = install(package, environment());
        if (error.isEmpty()) {
            QCOMPARE(result.exit_code, 0);
            QVERIFY(QFileInfo(target() + "/dir/x").isFile());
            QCOMPARE(receipt_files(), QStringList({kIdentifier + ".bom", kIdentifier + ".plist"}));
            return;
        }
        QCOMPARE(result.exit_code, 1);
        QVERIFY2(result.out.endsWith("installer: Error - " + error.toUtf8() + "\n"), result.out.constData());
        if (!kept_out.isEmpty())
            QVERIFY(!exists_without_following(target() + "/" + kept_out));
        QCOMPARE(receipt_files(), QStringList());
    }

    // A package made on a Mac: its payload agrees with its Bom, "." included.
    void installs_a_mac_made_package()
    {
        const ToolResult result
            = run_tool("installer", {"-pkg", QStringLiteral(MAC_MADE_DIR) + "/sample-product.pkg", "-target", target()},
                       environment());
        QCOMPARE(result.exit_code, 0);
        QVERIFY(QFileInfo(target() + "/Applications/hello.txt").isFile());
        QCOMPARE(receipt_files(), QStringList({"your.app.desc.com.bom", "your.app.desc.com.plist"}));
    }

    // A <id>.plist planted as a link in the receipts folder is never read through:
    // pkgutil says so and does not list it, and the installer refuses to go on.
    void does_not_read_a_receipt_through_a_link()
    {
        QVERIFY(QDir().mkpath(receipts()));
        QVERIFY(QFile::link(sentinel_ + "/" + kIdentifier + ".plist", receipts() + "/" + kIdentifier + ".plist"));
        const ToolResult info = run_tool("pkgutil", {"--pkg-info", kIdentifier}, environment());
        QCOMPARE(info.exit_code, 1);
        QVERIFY(!info.out.contains("6.6.6-outside"));
        QVERIFY2(info.err.contains("is a symbolic link; it is not read through"), info.err.constData());
        const ToolResult listed = run_tool("pkgutil", {"--pkgs"}, environment());
        QCOMPARE(listed.exit_code, 0);
        QCOMPARE(listed.out, QByteArray());

        HostilePackage package;
        package.payload = {file_item("./file")};
        package.preinstall = marking_preinstall();
        const ToolResult result = install(package, environment());
        QCOMPARE(result.exit_code, 1);
        QVERIFY2(result.out.contains("is a symbolic link; it is not read through"), result.out.constData());
        QVERIFY(!QFileInfo::exists(marker()));
        QVERIFY(QFileInfo(receipts() + "/" + kIdentifier + ".plist").isSymLink());
    }

    // Nor is an installed receipt's <id>.bom swapped for a link: `pkgutil --files` refuses it.
    void does_not_list_a_receipt_bom_through_a_link()
    {
        HostilePackage package;
        package.payload = {file_item("./file")};
        QCOMPARE(install(package, environment()).exit_code, 0);
        const QString bom = receipts() + "/" + kIdentifier + ".bom";
        const ToolResult listed = run_tool("pkgutil", {"--files", kIdentifier}, environment());
        QCOMPARE(listed.exit_code, 0);
        QCOMPARE(listed.out, QByteArray("file\n"));
        QVERIFY(QFile::rename(bom, work("moved.bom")));
        QVERIFY(QFile::link(work("moved.bom"), bom));
        const ToolResult refused = run_tool("pkgutil", {"--files", kIdentifier}, environment());
        QCOMPARE(refused.exit_code, 1);
        QCOMPARE(refused.out, QByteArray());
        QVERIFY2(refused.err.contains("is a symbolic link; it is not read through"), refused.err.constData());
    }

    // Scripts run with Installer's variables and a fixed PATH, not with whatever the
    // caller had: BASH_ENV would run code as root before the script.
    void scripts_get_a_clean_environment()
    {
        const QString evil = work("evil.sh");
        const QString evil_marker = work("BASH_ENV ran");
        make_file(evil, "touch '" + QFile::encodeName(evil_marker) + "'\n", 0755);
        HostilePackage package;
        package.payload = {file_item("./file")};
        package.preinstall = "#!/bin/bash\nenv\n";
        QProcessEnvironment env = environment();
        env.insert("BASH_ENV", evil);
        env.insert("ENV", evil);
        env.insert("CRATEMOOR_LEAK", "1");
        env.insert("LANG", "C.UTF-8");
        env.insert("LC_ALL", work("locale")); // a path, not a locale name
        env.insert("PATH", work("bin") + ":" + qEnvironmentVariable("PATH"));
        const ToolResult result = install(package, env);
        QCOMPARE(result.exit_code, 0);
        QVERIFY(!QFileInfo::exists(evil_marker));

        QMap<QString, QString> seen;
        const QRegularExpression variable(": \\./preinstall: ([A-Za-z_][A-Za-z0-9_]*)=(.*)$");
        for (const QString& line : QString::fromUtf8(read_whole(work("install.log"))).split('\n')) {
            const QRegularExpressionMatch match = variable.match(line);
            if (match.hasMatch())
                seen.insert(match.captured(1), match.captured(2));
        }
        const QSet<QString> installer_names
            = {"INSTALLER_TEMP", "PACKAGE_PATH",           "SCRIPT_NAME",         "RECEIPT_PATH", "TMPDIR", "DSTROOT",
               "DSTVOLUME",      "INSTALL_PKG_SESSION_ID", "COMMAND_LINE_INSTALL"};
        // bash itself adds PWD, SHLVL and _.
        const QSet<QString> allowed = installer_names
            + QSet<QString>({"PATH", "HOME", "USER", "LOGNAME", "SHELL", "LANG", "PWD", "SHLVL", "_"});
        const QStringList names = seen.keys();
        for (const QString& name : names)
            QVERIFY2(allowed.contains(name), qPrintable("the script saw " + name));
        for (const QString& name : installer_names)
            QVERIFY2(seen.contains(name), qPrintable("the script did not see " + name));
        QCOMPARE(seen.value("PATH"), QString("/usr/bin:/bin:/usr/sbin:/sbin"));
        QCOMPARE(seen.value("LANG"), QString("C.UTF-8"));
        QCOMPARE(seen.value("SCRIPT_NAME"), QString("preinstall"));
        QCOMPARE(seen.value("DSTROOT"), QFileInfo(target()).canonicalFilePath());
        const passwd* account = ::getpwuid(::geteuid());
        QVERIFY(account);
        QCOMPARE(seen.value("HOME"), QString::fromLocal8Bit(account->pw_dir));
        QCOMPARE(seen.value("USER"), QString::fromLocal8Bit(account->pw_name));
    }
};

QTEST_GUILESS_MAIN(InstallerSafetyTest)
#include "tst_installer_safety.moc"
