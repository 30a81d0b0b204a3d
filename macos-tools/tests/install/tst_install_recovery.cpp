// Settling the installs a killed installer left in the target's private folder, laid out here
// as the sandbox leaves them: a journal in each phase, a damaged one, one naming another
// install, an install still running (its lock held), and leftovers without a journal.
#include "install_journal.h"
#include "install_private_folder.h"
#include "install_recovery.h"
#include "posix_file.h"
#include "tool_runner.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using mactools::InstallJournal;
using mactools::InstallPhase;

namespace {

// A target with Applications/Old.txt and, in its private folder, install `name` whose sandbox
// holds App/new.txt.
struct KilledInstall {
    QTemporaryDir scratch;
    QString target;
    QString private_folder;

    KilledInstall()
    {
        target = QFileInfo(scratch.path()).canonicalFilePath();
        private_folder = target + "/" + mactools::kInstallerPrivateFolder;
        make_file(target + "/Applications/Old.txt", "old");
        QDir().mkpath(private_folder);
        ::chmod(QFile::encodeName(private_folder).constData(), 0700);
    }

    void leave(const std::string& name, InstallPhase phase, const std::string& work_folder)
    {
        make_file(private_folder + "/" + QString::fromStdString(name) + "/payload/App/new.txt", "new");
        make_file(private_folder + "/" + QString::fromStdString(name) + ".lock", "");
        InstallJournal journal;
        journal.package_id = "com.example.app";
        journal.destination = {"Applications"};
        journal.payload_folder = {mactools::kInstallerPrivateFolder, name, "payload"};
        journal.work_folder = work_folder;
        journal.phase = phase;
        const mactools::UniqueFd folder(::open(QFile::encodeName(private_folder).constData(), O_RDONLY | O_DIRECTORY));
        mactools::write_journal_at(folder.get(), name + ".journal", journal, name, false);
    }

    QStringList recover()
    {
        QStringList lines;
        mactools::recover_interrupted_installs(
            -1, target.toStdString(), [&lines](const std::string& line) { lines << QString::fromStdString(line); });
        return lines;
    }

    bool exists(const QString& below) const { return QFileInfo::exists(target + "/" + below); }
    QStringList private_entries() const
    {
        return QDir(private_folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
};

} // namespace

class TestInstallRecovery : public QObject {
    Q_OBJECT
private slots:
    void settles_each_phase_data();
    void settles_each_phase();
    void leaves_a_running_install_alone();
    void removes_damaged_and_foreign_journals();
    void removes_leftovers_without_a_journal();
    void does_nothing_without_a_private_folder();
};

void TestInstallRecovery::settles_each_phase_data()
{
    QTest::addColumn<int>("phase");
    QTest::addColumn<bool>("placed");
    QTest::addColumn<QString>("said");
    QTest::newRow("staging: rolled back") << int(InstallPhase::staging) << false << "was rolled back";
    QTest::newRow("placing: finished") << int(InstallPhase::placing) << true << "was repaired";
    QTest::newRow("placed: leftovers removed") << int(InstallPhase::placed) << false << "had placed its files";
}

void TestInstallRecovery::settles_each_phase()
{
    QFETCH(int, phase);
    QFETCH(bool, placed);
    QFETCH(QString, said);
    KilledInstall install;
    install.leave("w1", InstallPhase(phase), "w1");
    const QStringList lines = install.recover();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith("An interrupted install of com.example.app into " + install.target + "/Applications"),
             qPrintable(lines[0]));
    QVERIFY2(lines[0].contains(said), qPrintable(lines[0]));
    QCOMPARE(install.exists("Applications/App/new.txt"), placed);
    if (placed)
        QCOMPARE(read_whole(install.target + "/Applications/App/new.txt"), QByteArray("new"));
    QVERIFY(install.exists("Applications/Old.txt"));
    QCOMPARE(install.private_entries(), QStringList());
}

void TestInstallRecovery::leaves_a_running_install_alone()
{
    KilledInstall install;
    install.leave("w1", InstallPhase::placing, "w1");
    const QByteArray lock = QFile::encodeName(install.private_folder + "/w1.lock");
    const mactools::UniqueFd held(::open(lock.constData(), O_RDWR));
    QVERIFY(held.valid() && ::flock(held.get(), LOCK_EX | LOCK_NB) == 0);
    QCOMPARE(install.recover(), QStringList());
    QVERIFY(!install.exists("Applications/App"));
    QCOMPARE(install.private_entries(), (QStringList{"w1", "w1.journal", "w1.lock"}));
}

void TestInstallRecovery::removes_damaged_and_foreign_journals()
{
    KilledInstall install;
    make_file(install.private_folder + "/w1/payload/App/new.txt", "new");
    make_file(install.private_folder + "/w1.journal", "not a journal\n");
    install.leave("w2", InstallPhase::placing, "w3"); // names another install's folder
    const QStringList lines = install.recover();
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith("A damaged install journal was removed: "), qPrintable(lines[0]));
    QVERIFY2(lines[1].startsWith("An install journal that names another install (w3) was removed: "),
             qPrintable(lines[1]));
    // Nothing was placed on the word of either journal.
    QVERIFY(!install.exists("Applications/App"));
    QVERIFY(!install.private_entries().contains("w1.journal"));
    QVERIFY(!install.private_entries().contains("w2.journal"));
}

void TestInstallRecovery::removes_leftovers_without_a_journal()
{
    KilledInstall install;
    make_file(install.private_folder + "/w1/work.txt", "scratch");
    make_file(install.private_folder + "/w1.lock", "");
    make_file(install.private_folder + "/w2.journal.tmp", "half-written");
    QCOMPARE(install.recover(), QStringList());
    QCOMPARE(install.private_entries(), QStringList());
}

void TestInstallRecovery::does_nothing_without_a_private_folder()
{
    KilledInstall install;
    QDir(install.private_folder).removeRecursively();
    QCOMPARE(install.recover(), QStringList());
    QVERIFY(!QFileInfo::exists(install.private_folder));
}

QTEST_GUILESS_MAIN(TestInstallRecovery)
#include "tst_install_recovery.moc"
