// The staged folders above the bundle carry the modes of the folders they stand for, so that
// installing the package leaves the modes of existing folders as they were.

#include "bundle_path.h"
#include "staging_directory.h"
#include "test_requirements.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// The permission bits of `path`, or -1 when it cannot be read.
int mode_of(const QString& path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return static_cast<int>(info.st_mode & 07777);
}

bool set_mode(const QString& path, int mode)
{
    return ::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)) == 0;
}

} // namespace

class TestStagingModes : public QObject {
    Q_OBJECT

private slots:
    void staged_folders_take_the_existing_modes_data();
    void staged_folders_take_the_existing_modes();
    void relative_location_stands_for_the_same_absolute_folders();
};

void TestStagingModes::staged_folders_take_the_existing_modes_data()
{
    QTest::addColumn<int>("existing_mode");
    QTest::addColumn<int>("staged_mode");
    QTest::newRow("sticky, world-writable") << 01777 << 01777;
    QTest::newRow("group-writable") << 0775 << 0775;
    QTest::newRow("owner only") << 0700 << 0700;
    // The build must still be able to copy into it and remove it afterwards.
    QTest::newRow("read-only keeps the owner's bits") << 0555 << 0755;
}

void TestStagingModes::staged_folders_take_the_existing_modes()
{
    QFETCH(int, existing_mode);
    QFETCH(int, staged_mode);

    QTemporaryDir machine;
    QTemporaryDir staging;
    QVERIFY(machine.isValid() && staging.isValid());
    // <machine>/shared exists with the row's mode, <machine>/shared/Apps does not exist yet.
    const QString shared = machine.filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkpath(shared));
    QVERIFY(set_mode(shared, existing_mode));
    const QString location = shared + QStringLiteral("/Apps/");

    const QString root_dir = staging.filePath(QStringLiteral("root"));
    const QString payload_dir = InstallLocation(location).payload_directory(root_dir);
    create_directories(payload_dir);
    const int fresh_mode = mode_of(payload_dir);
    mirror_existing_directory_modes(root_dir, InstallLocation(location));

    QCOMPARE(mode_of(root_dir + shared), staged_mode);
    QCOMPARE(mode_of(root_dir + machine.path()), mode_of(machine.path()));
    QCOMPARE(mode_of(payload_dir), fresh_mode); // nothing to mirror for a folder that does not exist
    QVERIFY(set_mode(shared, 0700));
}

void TestStagingModes::relative_location_stands_for_the_same_absolute_folders()
{
    // The package installs relative to "/", so "tmp/Apps" is /tmp/Apps on the machine.
    if (mode_of(QStringLiteral("/tmp")) < 0)
        SKIP_OR_FAIL_IN_CI(QStringLiteral("this machine has no /tmp"));
    QTemporaryDir staging;
    const QString root_dir = staging.filePath(QStringLiteral("root"));
    const InstallLocation location(QStringLiteral("tmp/.//Apps"));
    create_directories(location.payload_directory(root_dir));
    mirror_existing_directory_modes(root_dir, location);
    QCOMPARE(mode_of(root_dir + QStringLiteral("/tmp")), mode_of(QStringLiteral("/tmp")) | 0700);
}

QTEST_GUILESS_MAIN(TestStagingModes)
#include "tst_staging_modes.moc"
