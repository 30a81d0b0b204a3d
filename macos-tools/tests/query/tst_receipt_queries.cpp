// pkgutil's queries of the receipts folder, called directly: --pkgs with and without a
// pattern, --pkg-info, a receipt that is not there, --forget.
#include "package_queries.h"
#include "query_command.h"
#include "receipt_queries.h"
#include "receipts_folder.h"

#include <QTemporaryDir>
#include <QtTest>

using mactools::queries::Command;
namespace commands = mactools::queries::commands;
using mactools::queries::Query;

namespace {

struct Answer {
    int status = -1;
    std::string out;
    std::string err;
};

struct Receipts {
    QTemporaryDir scratch;
    std::string folder = scratch.filePath("receipts").toStdString();

    Receipts()
    {
        for (const char* id : {"com.example.app", "com.example.tools", "org.other.thing"}) {
            mactools::Receipt receipt;
            receipt.identifier = id;
            receipt.version = "1.2";
            receipt.install_prefix = "Applications";
            receipt.install_time = 1700000000;
            mactools::write_receipt(folder, receipt, {});
        }
    }

    Answer ask(Command command, const std::vector<std::string>& operands)
    {
        Query query;
        query.command = command;
        query.operands = operands;
        query.receipts = folder;
        query.temp_folder = scratch.path().toStdString();
        Answer answer;
        answer.status = mactools::queries::run_query(query,
                                                     {[&answer](const std::string& text) { answer.out += text; },
                                                      [&answer](const std::string& text) { answer.err += text; }});
        return answer;
    }
};

} // namespace

class TestReceiptQueries : public QObject {
    Q_OBJECT
private slots:
    void lists_packages_data();
    void lists_packages();
    void describes_a_receipt();
    void a_missing_receipt_is_an_error();
    void forgets_a_receipt();
};

void TestReceiptQueries::lists_packages_data()
{
    QTest::addColumn<QStringList>("operands");
    QTest::addColumn<QString>("listed");
    QTest::newRow("all") << QStringList() << "com.example.app\ncom.example.tools\norg.other.thing\n";
    QTest::newRow("a pattern matches anywhere in the name") << QStringList{"example\\.t"} << "com.example.tools\n";
    QTest::newRow("anchored") << QStringList{"^org\\."} << "org.other.thing\n";
}

void TestReceiptQueries::lists_packages()
{
    QFETCH(QStringList, operands);
    QFETCH(QString, listed);
    Receipts receipts;
    std::vector<std::string> given;
    for (const QString& operand : operands)
        given.push_back(operand.toStdString());
    const Answer answer = receipts.ask(commands::list_packages, given);
    QCOMPARE(answer.status, 0);
    QCOMPARE(QString::fromStdString(answer.out), listed);
    QCOMPARE(answer.err, std::string());
}

void TestReceiptQueries::describes_a_receipt()
{
    Receipts receipts;
    const Answer answer = receipts.ask(commands::package_info, {"com.example.app"});
    QCOMPARE(answer.status, 0);
    QCOMPARE(answer.out,
             std::string("package-id: com.example.app\nversion: 1.2\nvolume: /\nlocation: Applications\n"
                         "install-time: 1700000000\n"));
}

void TestReceiptQueries::a_missing_receipt_is_an_error()
{
    Receipts receipts;
    for (const Command command : {commands::package_info, commands::files, commands::forget}) {
        const Answer answer = receipts.ask(command, {"com.example.none"});
        QCOMPARE(answer.status, 1);
        QCOMPARE(answer.out, std::string());
        QCOMPARE(answer.err, std::string("No receipt for 'com.example.none' found at '/'.\n"));
    }
}

void TestReceiptQueries::forgets_a_receipt()
{
    Receipts receipts;
    QCOMPARE(receipts.ask(commands::forget, {"com.example.tools"}).status, 0);
    QCOMPARE(mactools::list_receipts(receipts.folder),
             (std::vector<std::string>{"com.example.app", "org.other.thing"}));
}

QTEST_APPLESS_MAIN(TestReceiptQueries)
#include "tst_receipt_queries.moc"
