#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <unistd.h>

// Skips a test whose tool or setting is missing here, but fails it when CI is set: the
// CI machine installs every independent reader the tests use, and CTest counts a skip
// as a pass, so a skip there would hide a check that never ran.
#define SKIP_OR_FAIL_IN_CI(reason)                                                                                     \
    do {                                                                                                               \
        if (qEnvironmentVariableIsSet("CI"))                                                                           \
            QFAIL(qPrintable(QStringLiteral("cannot run here, and CI is set: ") + QStringLiteral(reason)));            \
        QSKIP(reason);                                                                                                 \
    } while (false)

// Goes on only as root; `why` (a string literal) says what the test does as root.
#define REQUIRE_ROOT_OR_SKIP(why)                                                                                      \
    do {                                                                                                               \
        if (::geteuid() != 0)                                                                                          \
            SKIP_OR_FAIL_IN_CI("needs root: " why);                                                                    \
    } while (false)

struct ToolResult {
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a stand-in from the build's tool folder (or any program found on PATH when
// `program` is not one of ours) and waits for it.
ToolResult run_tool(const QString& program, const QStringList& args,
                    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                    const QByteArray& input = {});

QString tool_path(const QString& name);

// Writes a file (creating folders) with the given mode.
void make_file(const QString& path, const QByteArray& content, int mode = 0644);

// A tree with awkward names: spaces, quotes, $, backslash, a newline, UTF-8, a
// symbolic link, a hard link pair, an empty file and an empty folder.
void make_awkward_tree(const QString& root);

QByteArray read_whole(const QString& path);

// One line per item below `root` (sorted): path, type, permission bits, mtime
// (when `with_times`), size, a hash of the content or the link target.
QStringList describe_tree(const QString& root, bool with_times = true);

// One line per item at and below `root` (sorted), for checking that a tool left a
// folder of sentinel files alone: path, type and mode, owner, inode, change time,
// size and a hash of the content or the link target. Any chmod, chown, write,
// replacement or new entry changes the result.
QStringList snapshot_sentinels(const QString& root);
