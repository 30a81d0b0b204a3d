// The install journal that the next installer run settles a killed install from: what it
// writes reads back the same, and a journal that is damaged or names a path outside its
// install is refused rather than acted on.
#include "format_error.h"
#include "install_journal.h"

#include <QtTest>

#include <string>

using mactools::InstallJournal;
using mactools::InstallPhase;

namespace {

const std::string kGood = "cratemoor-install-journal 1\n"
                          "package com.example.app\n"
                          "destination Applications\n"
                          "payload .cratemoor-installer/w1/payload\n"
                          "work w1\n"
                          "set-owners 0\n"
                          "overwrite-permissions 1\n"
                          "phase placing\n";

std::string with_line(const std::string& key, const std::string& line)
{
    std::string text = kGood;
    const std::size_t at = text.find("\n" + key + " ");
    const std::size_t end = text.find('\n', at + 1);
    return text.substr(0, at + 1) + line + text.substr(end);
}

} // namespace

class TestInstallJournal : public QObject {
    Q_OBJECT
private slots:
    void round_trips_awkward_values();
    void reads_a_written_journal();
    void refuses_damage_data();
    void refuses_damage();
};

void TestInstallJournal::round_trips_awkward_values()
{
    InstallJournal journal;
    journal.package_id = "com.example.back\\slash\nand newline";
    journal.destination = {"Applications", "A b\\c", "new\nline"};
    journal.payload_folder = {".cratemoor-installer", "w 2", "payload"};
    journal.work_folder = "w 2";
    journal.set_owners = true;
    journal.overwrite_directory_permissions = false;
    journal.phase = InstallPhase::placed;
    const InstallJournal read = mactools::parse_journal(mactools::journal_text(journal));
    QCOMPARE(read.package_id, journal.package_id);
    QCOMPARE(read.destination, journal.destination);
    QCOMPARE(read.payload_folder, journal.payload_folder);
    QCOMPARE(read.work_folder, journal.work_folder);
    QCOMPARE(read.set_owners, true);
    QCOMPARE(read.overwrite_directory_permissions, false);
    QCOMPARE(read.phase, InstallPhase::placed);
}

void TestInstallJournal::reads_a_written_journal()
{
    const InstallJournal read = mactools::parse_journal(kGood);
    QCOMPARE(read.package_id, std::string("com.example.app"));
    QCOMPARE(read.destination, std::vector<std::string>{"Applications"});
    QCOMPARE(read.payload_folder, (std::vector<std::string>{".cratemoor-installer", "w1", "payload"}));
    QCOMPARE(read.phase, InstallPhase::placing);
    // The target root itself is written as "." and read as no components.
    QVERIFY(mactools::parse_journal(with_line("destination", "destination .")).destination.empty());
}

void TestInstallJournal::refuses_damage_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("other header") << QString::fromStdString("cratemoor-install-journal 2" + kGood.substr(27))
                                  << "unknown header";
    QTest::newRow("cut short") << QString::fromStdString(kGood.substr(0, kGood.size() - 1))
                               << "the last line is not complete";
    QTest::newRow("line without a value") << QString::fromStdString(with_line("work", "work")) << "malformed line";
    QTest::newRow("missing field") << QString::fromStdString(with_line("phase", "stage placing"))
                                   << "\"phase\" is missing";
    QTest::newRow("unknown phase") << QString::fromStdString(with_line("phase", "phase finished"))
                                   << "unknown phase \"finished\"";
    QTest::newRow("flag not 0 or 1") << QString::fromStdString(with_line("set-owners", "set-owners yes"))
                                     << "\"set-owners\" must be 0 or 1";
    QTest::newRow("destination climbs out")
        << QString::fromStdString(with_line("destination", "destination a/../..")) << "holds \".\" or \"..\"";
    QTest::newRow("payload climbs out") << QString::fromStdString(
        with_line("payload", "payload .cratemoor-installer/../../etc"))
                                        << "holds \".\" or \"..\"";
    QTest::newRow("work folder with a slash")
        << QString::fromStdString(with_line("work", "work a/b")) << "bad work folder name";
    QTest::newRow("work folder ..") << QString::fromStdString(with_line("work", "work ..")) << "bad work folder name";
    QTest::newRow("no payload") << QString::fromStdString(with_line("payload", "payload ."))
                                << "payload folder is missing";
    QTest::newRow("lone backslash") << QString::fromStdString(with_line("package", "package a\\")) << "lone backslash";
    QTest::newRow("unknown escape") << QString::fromStdString(with_line("package", "package a\\t")) << "unknown escape";
}

void TestInstallJournal::refuses_damage()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    try {
        mactools::parse_journal(text.toStdString());
        QFAIL("a damaged journal was read");
    } catch (const mactools::FormatError& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(message), e.what());
    }
}

QTEST_APPLESS_MAIN(TestInstallJournal)
#include "tst_install_journal.moc"
