#include "tool_runner.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {
const QString kSample = QStringLiteral(MAC_MADE_DIR "/sample-product.pkg");
}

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
};

QTEST_GUILESS_MAIN(PkgutilTest)
#include "tst_pkgutil.moc"
