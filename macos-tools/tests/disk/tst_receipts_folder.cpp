// The receipts folder on disk: receipts written, read, listed and forgotten; staged receipts
// that only appear when committed; the walk to <volume>/var/db/receipts, from a volume's path
// and from the target an install holds, that never goes through a link.
#include "format_error.h"
#include "receipts_folder.h"
#include "target_receipts.h"
#include "tool_runner.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

using namespace mactools;

namespace {

Receipt sample_receipt()
{
    Receipt receipt;
    receipt.identifier = "com.example.pkg";
    receipt.version = "2.0";
    return receipt;
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The receipts folder below `volume`, opened as pkgutil opens it (by the volume's path) or
// as an install does (from the target's descriptor, held).
ReceiptsFolder open_below(const QString& volume, bool held, bool create)
{
    if (!held)
        return open_receipts_folder(volume.toStdString(), "", create);
    const UniqueFd target(::open(QFile::encodeName(volume).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    TargetReceipts receipts(target.get(), volume.toStdString(), "");
    return receipts.open(create);
}

} // namespace

class ReceiptsFolderTest : public QObject {
    Q_OBJECT

private slots:
    void receipts_round_trip()
    {
        QTemporaryDir dir;
        const std::string receipts = dir.filePath("db/receipts").toStdString();
        QVERIFY(!load_receipt(receipts, "com.example.pkg"));
        QVERIFY(list_receipts(receipts).empty());
        Receipt receipt;
        receipt.identifier = "com.example.pkg";
        receipt.version = "2.0";
        receipt.install_prefix = "Applications";
        receipt.package_file = "My Pkg.pkg";
        receipt.install_time = 1700000000;
        write_receipt(receipts, receipt, {'B', 'O', 'M'});
        const auto back = load_receipt(receipts, "com.example.pkg");
        QVERIFY(back);
        QCOMPARE(back->version, std::string("2.0"));
        QCOMPARE(back->install_prefix, std::string("Applications"));
        QCOMPARE(back->install_time, std::int64_t(1700000000));
        QCOMPARE(list_receipts(receipts), std::vector<std::string>({"com.example.pkg"}));
        QCOMPARE(receipt_info_text(*back),
                 std::string("package-id: com.example.pkg\nversion: 2.0\nvolume: /\n"
                             "location: Applications\ninstall-time: 1700000000\n"));
        QVERIFY(forget_receipt(receipts, "com.example.pkg"));
        QVERIFY(!load_receipt(receipts, "com.example.pkg"));
    }

    void identifiers_cannot_leave_the_receipts_folder_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::newRow("empty") << "";
        QTest::newRow("dot-dot") << "..";
        QTest::newRow("slash") << "../../etc/passwd";
    }

    void identifiers_cannot_leave_the_receipts_folder()
    {
        QFETCH(QString, identifier);
        QVERIFY_THROWS_EXCEPTION(FormatError, load_receipt("/tmp", identifier.toStdString()));
    }

    void a_pending_receipt_appears_only_when_committed()
    {
        QTemporaryDir dir;
        const std::string receipts = dir.filePath("receipts").toStdString();
        {
            PendingReceipt dropped(open_receipts_folder_at(receipts, true), sample_receipt(), {'B'});
            QCOMPARE(entries(dir.filePath("receipts")).size(), 2); // the two staged files, hidden
            QVERIFY(list_receipts(receipts).empty());
        }
        QCOMPARE(entries(dir.filePath("receipts")), QStringList());
        PendingReceipt pending(open_receipts_folder_at(receipts, true), sample_receipt(),
                               [](int fd, const std::string& path) {
                                   write_all(fd, reinterpret_cast<const std::uint8_t*>("BOMSTORE"), 8, path);
                               });
        pending.commit();
        QCOMPARE(entries(dir.filePath("receipts")), (QStringList{"com.example.pkg.bom", "com.example.pkg.plist"}));
        QCOMPARE(read_whole(dir.filePath("receipts/com.example.pkg.bom")), QByteArray("BOMSTORE"));
        QCOMPARE(load_receipt(receipts, "com.example.pkg")->version, std::string("2.0"));
    }

    void a_planted_link_is_replaced_not_written_through()
    {
        QTemporaryDir dir;
        const QString receipts = dir.filePath("receipts");
        QDir().mkpath(receipts);
        make_file(dir.filePath("victim"), "untouched");
        QVERIFY(QFile::link(dir.filePath("victim"), receipts + "/com.example.pkg.plist"));
        QVERIFY(QFile::link(dir.filePath("victim"), receipts + "/com.example.pkg.bom"));
        // A link where the receipt is read is refused, never followed.
        QVERIFY_THROWS_EXCEPTION(IoError, load_receipt(receipts.toStdString(), "com.example.pkg"));
        write_receipt(receipts.toStdString(), sample_receipt(), {'B'});
        QCOMPARE(read_whole(dir.filePath("victim")), QByteArray("untouched"));
        QVERIFY(!QFileInfo(receipts + "/com.example.pkg.plist").isSymLink());
        QCOMPARE(load_receipt(receipts.toStdString(), "com.example.pkg")->version, std::string("2.0"));
    }

    void the_walk_refuses_what_is_in_the_way_data()
    {
        QTest::addColumn<bool>("held");
        QTest::addColumn<QString>("planted"); // below the volume
        QTest::addColumn<bool>("as_link");
        QTest::addColumn<QString>("message");
        for (const bool held : {false, true}) {
            const QByteArray opener = held ? "held target: " : "volume path: ";
            QTest::newRow(opener + "var a link")
                << held << "var" << true << "/var\" is a symbolic link; receipts are never written or read through one";
            QTest::newRow(opener + "receipts a link")
                << held << "var/db/receipts" << true << "/var/db/receipts\" is a symbolic link";
            QTest::newRow(opener + "db a file")
                << held << "var/db" << false << "/var/db\": something that is not a folder is in the way";
        }
    }

    void the_walk_refuses_what_is_in_the_way()
    {
        QFETCH(bool, held);
        QFETCH(QString, planted);
        QFETCH(bool, as_link);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString volume = QFileInfo(dir.path()).canonicalFilePath();
        QDir().mkpath(volume + "/elsewhere");
        QDir().mkpath(QFileInfo(volume + "/" + planted).path());
        if (as_link)
            QVERIFY(QFile::link(volume + "/elsewhere", volume + "/" + planted));
        else
            make_file(volume + "/" + planted, "in the way");
        for (const bool create : {false, true}) {
            try {
                open_below(volume, held, create);
                QFAIL("the walk went past what was in its way");
            } catch (const IoError& e) {
                QVERIFY2(QString::fromUtf8(e.what()).contains(message), e.what());
            }
        }
        QCOMPARE(entries(volume + "/elsewhere"), QStringList());
    }

    void the_walk_makes_the_folder_only_when_asked_data()
    {
        QTest::addColumn<bool>("held");
        QTest::newRow("volume path") << false;
        QTest::newRow("held target") << true;
    }

    void the_walk_makes_the_folder_only_when_asked()
    {
        QFETCH(bool, held);
        QTemporaryDir dir;
        const QString volume = QFileInfo(dir.path()).canonicalFilePath();
        QVERIFY(!open_below(volume, held, false).fd.valid());
        QVERIFY(!QFileInfo::exists(volume + "/var"));
        const ReceiptsFolder made = open_below(volume, held, true);
        QVERIFY(made.fd.valid());
        QCOMPARE(QString::fromStdString(made.path), volume + "/var/db/receipts");
        QVERIFY(QFileInfo(volume + "/var/db/receipts").isDir());
    }
};

QTEST_GUILESS_MAIN(ReceiptsFolderTest)
#include "tst_receipts_folder.moc"
