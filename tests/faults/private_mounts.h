#pragma once

// Runs a test function again in a child process that has mounts of its own (a read-only /tmp,
// a tiny tmpfs...), so that a test can make the system misbehave without touching anyone
// else's view of it. The child is this same test executable, started through `unshare --mount`
// with CRATEMOOR_FAULT_CHILD set; the test function sees `in_child()` and runs its body there.

#include "test_requirements.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

namespace private_mounts {

constexpr int SETUP_FAILED = 77; // the mount commands failed before the test body ran

inline bool in_child()
{
    return qEnvironmentVariableIsSet("CRATEMOOR_FAULT_CHILD");
}

struct ChildRun {
    bool possible = false; // false: not root, no mount namespaces, or the mounts failed
    QString reason; // why it was not possible
    int exit_code = -1;
    QString output;
};

// Runs the current test function and data row of this executable again in a new mount
// namespace, after the shell commands `mount_commands` (joined with "&&"; they see the folder
// `scratch` as $CRATEMOOR_FAULT_SCRATCH, which is also the child's TMPDIR).
inline ChildRun run_in_child(const QString& mount_commands, const QString& scratch)
{
    ChildRun run;
    if (!test_requirements::is_root()) {
        run.reason = QStringLiteral("private mounts need root");
        return run;
    }
    const QStringList unshare = {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private")};
    if (QProcess::execute(QStringLiteral("unshare"), unshare + QStringList{QStringLiteral("true")}) != 0) {
        run.reason = QStringLiteral("no mount namespace can be made here (unshare --mount failed)");
        return run;
    }

    QString test = QString::fromLatin1(QTest::currentTestFunction());
    if (const char* tag = QTest::currentDataTag())
        test += QLatin1Char(':') + QString::fromUtf8(tag);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("CRATEMOOR_FAULT_CHILD"), QStringLiteral("1"));
    environment.insert(QStringLiteral("CRATEMOOR_FAULT_SCRATCH"), scratch);
    environment.insert(QStringLiteral("TMPDIR"), scratch);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The build tree (this executable, the stand-ins, the scratch folder) may itself lie below a
    // folder that the mounts replace, such as /tmp: it is set aside on a private tmpfs first and,
    // when the mounts have hidden it, bound back in place, so that only what lies around it changes.
    const QString build_tree = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../..")).canonicalPath();
    environment.insert(QStringLiteral("CRATEMOOR_FAULT_BUILD_TREE"), build_tree);
    const QString keep_build_tree
        = QStringLiteral("mount -t tmpfs -o size=64k cratemoor-keep /mnt && mkdir /mnt/build && "
                         "mount --rbind \"$CRATEMOOR_FAULT_BUILD_TREE\" /mnt/build");
    const QString restore_build_tree
        = QStringLiteral("{ [ -x \"$1\" ] || { mkdir -p \"$CRATEMOOR_FAULT_BUILD_TREE\" && "
                         "mount --rbind /mnt/build \"$CRATEMOOR_FAULT_BUILD_TREE\"; }; }");
    const QString script = QStringLiteral("( %1 && ( %2 ) && %3 ) || exit %4; exec \"$@\"")
                               .arg(keep_build_tree, mount_commands, restore_build_tree)
                               .arg(SETUP_FAILED);
    child.setProcessEnvironment(environment);
    child.start(QStringLiteral("unshare"),
                unshare
                    + QStringList{QStringLiteral("--"), QStringLiteral("/bin/sh"), QStringLiteral("-c"), script,
                                  QStringLiteral("sh"), QCoreApplication::applicationFilePath(),
                                  QStringLiteral("-platform"), QStringLiteral("offscreen"), test});
    child.waitForFinished(-1); // the child's own waits are bounded; ctest bounds the whole
    run.output = QString::fromUtf8(child.readAll());
    run.exit_code = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    run.possible = run.exit_code != SETUP_FAILED;
    if (!run.possible)
        run.reason = QStringLiteral("the mounts could not be made: ") + run.output.trimmed();
    return run;
}

} // namespace private_mounts

// In the parent: runs the child and turns its outcome into this test's result.
#define RUN_IN_PRIVATE_MOUNTS(mount_commands, scratch)                                                                 \
    do {                                                                                                               \
        const private_mounts::ChildRun child_run = private_mounts::run_in_child((mount_commands), (scratch));          \
        if (!child_run.possible)                                                                                       \
            SKIP_OR_FAIL_IN_CI(child_run.reason);                                                                      \
        const bool child_passed = child_run.exit_code == 0 && !child_run.output.contains(QLatin1String("SKIP   :"));   \
        if (!child_passed)                                                                                             \
            qInfo().noquote() << "The child's output:\n" << child_run.output;                                          \
        QVERIFY2(child_passed, "the test failed in the child process (its output is above)");                          \
        return;                                                                                                        \
    } while (false)
