// The installer upgrades a relocatable bundle where an installed copy of it already is.

#include "tool_runner.h"

#include "hostile_package.h"

#include "bom.h"
#include "receipts_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

namespace {

const std::string kBundleId = "com.example.foo";

std::string info_plist(const std::string& id, const std::string& version)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>"
        + id + "</string><key>CFBundleVersion</key><string>" + version + "</string></dict></plist>\n";
}

// A package for / that puts Foo.app (version 2) into Applications; `relocatable` lists it
// in <relocate>.
HostilePackage foo_package(bool relocatable)
{
    HostilePackage package;
    package.identifier = "com.example.foo.pkg";
    package.version = "2.0";
    package.payload = {folder_item("."),
                       folder_item("./Applications"),
                       folder_item("./Applications/Foo.app"),
                       folder_item("./Applications/Foo.app/Contents"),
                       file_item("./Applications/Foo.app/Contents/Info.plist", info_plist(kBundleId, "2")),
                       folder_item("./Applications/Foo.app/Contents/MacOS"),
                       {"./Applications/Foo.app/Contents/MacOS/Foo", S_IFREG | 0755, "new binary"},
                       folder_item("./Applications/Foo.app/Contents/Resources"),
                       file_item("./Applications/Foo.app/Contents/Resources/new.txt", "new")};
    package.bundles = {{"./Applications/Foo.app", kBundleId, "2", "2"}};
    if (relocatable)
        package.relocatable_bundles = {kBundleId};
    return package;
}

// An installed Foo.app (version 1) at `path`, with files the new version does not have.
void make_old_copy(const QString& path, const std::string& id = kBundleId)
{
    make_file(path + "/Contents/Info.plist", QByteArray::fromStdString(info_plist(id, "1")));
    make_file(path + "/Contents/MacOS/Foo", "old binary", 0755);
    make_file(path + "/Contents/Resources/old-only.txt", "old");
    make_file(path + "/Contents/Old/Nested/file", "old");
}

} // namespace

class InstallerRelocationTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString target_;
    QProcessEnvironment env_;

    QString receipts() const { return dir_.filePath("receipts"); }
    QString log_path() const { return dir_.filePath("install.log"); }

    ToolResult install(const HostilePackage& package)
    {
        const QString path = dir_.filePath("foo.pkg");
        write_package(path, package);
        return run_tool("installer", {"-pkg", path, "-target", target_}, env_);
    }

    // The new version is at `path`: its files are there, the old copy's own files are gone.
    static void verify_upgraded(const QString& path)
    {
        QCOMPARE(read_whole(path + "/Contents/MacOS/Foo"), QByteArray("new binary"));
        QCOMPARE(read_whole(path + "/Contents/Resources/new.txt"), QByteArray("new"));
        QVERIFY(read_whole(path + "/Contents/Info.plist").contains("<string>2</string>"));
        QVERIFY(!QFileInfo::exists(path + "/Contents/Resources/old-only.txt"));
        QVERIFY(!QFileInfo::exists(path + "/Contents/Old"));
    }

private slots:
    void init()
    {
        QVERIFY(dir_.isValid());
        target_ = dir_.filePath("volume");
        QDir(target_).removeRecursively();
        QDir(receipts()).removeRecursively();
        QFile::remove(log_path());
        QVERIFY(QDir().mkpath(target_));
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert("CRATEMOOR_RECEIPTS_DIR", receipts());
        env_.insert("CRATEMOOR_INSTALL_LOG", log_path());
        env_.remove("CRATEMOOR_RELOCATION_SEARCH_DIRS");
    }

    void upgrades_the_installed_copy_where_it_is_data()
    {
        QTest::addColumn<QString>("copy");
        QTest::addColumn<QString>("search_dirs");
        QTest::addColumn<QString>("receipt_prefix"); // a receipt lists the copy below this prefix
        QTest::newRow("a user's Applications") << "Users/me/Applications/Foo.app"
                                               << ""
                                               << "";
        QTest::newRow("a user's Desktop") << "Users/me/Desktop/Foo.app"
                                          << ""
                                          << "";
        QTest::newRow("a subfolder of Applications") << "Applications/Utilities/Foo.app"
                                                     << ""
                                                     << "";
        QTest::newRow("a renamed copy") << "Users/me/Applications/Foo 1.app"
                                        << ""
                                        << "";
        QTest::newRow("a folder named for the search") << "srv/apps/Foo.app"
                                                       << "/opt:srv/apps"
                                                       << "";
        QTest::newRow("a folder a receipt lists") << "opt/tools/Foo.app"
                                                  << ""
                                                  << "opt";
    }

    void upgrades_the_installed_copy_where_it_is()
    {
        QFETCH(QString, copy);
        QFETCH(QString, search_dirs);
        QFETCH(QString, receipt_prefix);
        make_old_copy(target_ + "/" + copy);
        if (!search_dirs.isEmpty())
            env_.insert("CRATEMOOR_RELOCATION_SEARCH_DIRS", search_dirs);
        if (!receipt_prefix.isEmpty()) {
            // An earlier package installed the copy: its receipt's Bom lists the bundle folder.
            const QString below = copy.mid(receipt_prefix.size() + 1);
            std::vector<mactools::bom::Entry> entries;
            std::string path = ".";
            for (const QString& part : QStringList{"."} + below.split('/')) {
                if (part != ".")
                    path += "/" + part.toStdString();
                mactools::bom::Entry entry;
                entry.path = path;
                entry.type = mactools::bom::EntryType::Directory;
                entry.mode = S_IFDIR | 0755;
                entries.push_back(entry);
            }
            mactools::Receipt receipt;
            receipt.identifier = "com.example.tools";
            receipt.version = "1";
            receipt.install_prefix = receipt_prefix.toStdString();
            receipt.package_file = "tools.pkg";
            mactools::write_receipt(receipts().toStdString(), receipt, mactools::bom::write_bom(entries));
        }

        const ToolResult result = install(foo_package(true));
        QVERIFY2(result.exit_code == 0, result.out.constData());
        verify_upgraded(target_ + "/" + copy);
        QVERIFY(!QFileInfo::exists(target_ + "/Applications/Foo.app"));
        const QByteArray log = read_whole(log_path());
        const QByteArray real_copy = QFileInfo(target_ + "/" + copy).canonicalFilePath().toUtf8();
        QVERIFY2(log.contains("PackageKit: Relocated bundle com.example.foo from ./Applications/Foo.app to " + real_copy
                              + "\n"),
                 log.constData());
        // The receipt keeps the package's own paths, as on a Mac.
        const ToolResult files = run_tool("pkgutil", {"--files", "com.example.foo.pkg"}, env_);
        QCOMPARE(files.exit_code, 0);
        QVERIFY2(files.out.contains("Applications/Foo.app/Contents/MacOS/Foo\n"), files.out.constData());
    }

    void installs_at_its_own_place_otherwise_data()
    {
        QTest::addColumn<bool>("relocatable");
        QTest::addColumn<QString>("setup");
        QTest::newRow("relocation turned off") << false << "copy";
        QTest::newRow("a copy with another identifier") << true << "other id";
        QTest::newRow("a bundle folder that is a link") << true << "bundle link";
        QTest::newRow("a copy reached through a linked folder") << true << "folder link";
        QTest::newRow("an Info.plist that is a link") << true << "plist link";
        QTest::newRow("an Info.plist that is no property list") << true << "garbage plist";
        QTest::newRow("an Info.plist past the size limit") << true << "huge plist";
        QTest::newRow("the copy is in its own place") << true << "own place";
    }

    // Where no installed copy qualifies, the bundle goes where the payload says and every
    // would-be copy stays exactly as it was.
    void installs_at_its_own_place_otherwise()
    {
        QFETCH(bool, relocatable);
        QFETCH(QString, setup);
        const QString user_apps = target_ + "/Users/me/Applications";
        const QString elsewhere = target_ + "/Elsewhere";
        make_old_copy(elsewhere + "/Foo.app");
        if (setup == "copy") {
            make_old_copy(user_apps + "/Foo.app");
        } else if (setup == "other id") {
            make_old_copy(user_apps + "/Foo.app", "com.example.other");
        } else if (setup == "bundle link") {
            QVERIFY(QDir().mkpath(user_apps));
            QVERIFY(QFile::link(elsewhere + "/Foo.app", user_apps + "/Foo.app"));
        } else if (setup == "folder link") {
            QVERIFY(QDir().mkpath(target_ + "/Users/me"));
            QVERIFY(QFile::link(elsewhere, user_apps));
        } else if (setup == "plist link") {
            make_old_copy(user_apps + "/Foo.app");
            QFile::remove(user_apps + "/Foo.app/Contents/Info.plist");
            QVERIFY(
                QFile::link(elsewhere + "/Foo.app/Contents/Info.plist", user_apps + "/Foo.app/Contents/Info.plist"));
        } else if (setup == "garbage plist") {
            make_old_copy(user_apps + "/Foo.app");
            make_file(user_apps + "/Foo.app/Contents/Info.plist", "<plist><dict><key>CFBundleIdentifier</key>");
        } else if (setup == "huge plist") {
            make_old_copy(user_apps + "/Foo.app");
            make_file(user_apps + "/Foo.app/Contents/Info.plist",
                      QByteArray::fromStdString(info_plist(kBundleId, std::string(2 * 1024 * 1024, '1'))));
        } else if (setup == "own place") {
            make_old_copy(target_ + "/Applications/Foo.app");
        }
        const auto untouched
            = [this] { return snapshot_sentinels(target_ + "/Users") + snapshot_sentinels(target_ + "/Elsewhere"); };
        const QStringList before = untouched();

        const ToolResult result = install(foo_package(relocatable));
        QVERIFY2(result.exit_code == 0, result.out.constData());
        QCOMPARE(read_whole(target_ + "/Applications/Foo.app/Contents/MacOS/Foo"), QByteArray("new binary"));
        QVERIFY(!read_whole(log_path()).contains("Relocated"));
        QCOMPARE(untouched(), before);
        // An ordinary install over a bundle in its own place: the new files go in, the rest stays.
        QCOMPARE(QFileInfo::exists(target_ + "/Applications/Foo.app/Contents/Resources/old-only.txt"),
                 setup == "own place");
    }
};

QTEST_GUILESS_MAIN(InstallerRelocationTest)
#include "tst_installer_relocation.moc"
