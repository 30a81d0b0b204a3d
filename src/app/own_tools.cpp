#include "own_tools.h"

#include "run_command.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QStringList tools_missing_from_path()
{
    QStringList missing;
    for (const QString& tool : driven_tools())
        if (QStandardPaths::findExecutable(tool).isEmpty())
            missing.append(tool);
    return missing;
}

bool holds_any_of(const QString& folder, const QStringList& tools)
{
    for (const QString& tool : tools) {
        const QFileInfo file(QDir(folder).filePath(tool));
        if (file.isFile() && file.isExecutable())
            return true;
    }
    return false;
}

// Whether `folder` (a canonical path) and every folder above it are out of other users'
// reach: owned by root or by this user, and writable by no one else. A folder above may be
// writable by all when it is sticky (/tmp): nobody else can rename or remove what is ours there.
QString reach_of_others(const QString& folder)
{
    const uid_t me = ::geteuid();
    QString at = folder;
    for (bool first = true;; first = false) {
        struct stat st { };
        if (::lstat(QFile::encodeName(at).constData(), &st) != 0)
            return QStringLiteral("%1 cannot be examined").arg(at);
        if (st.st_uid != 0 && st.st_uid != me)
            return QStringLiteral("%1 belongs to another user").arg(at);
        const bool sticky = (st.st_mode & S_ISVTX) != 0;
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (first || !sticky))
            return QStringLiteral("%1 is writable by other users").arg(at);
        const QString parent = QFileInfo(at).path();
        if (parent == at || at == QStringLiteral("/"))
            return {};
        at = parent;
    }
}

} // namespace

const QStringList& driven_tools()
{
    static const QStringList tools = {
        QStringLiteral("ditto"),    QStringLiteral("pkgbuild"),  QStringLiteral("productbuild"),
        QStringLiteral("codesign"), QStringLiteral("pkgutil"),   QStringLiteral("lsbom"),
        QStringLiteral("security"), QStringLiteral("osascript"), QStringLiteral("tail"),
        QStringLiteral("ls"),
    };
    return tools;
}

QStringList own_tool_folder_candidates(const QString& program_folder)
{
    // An empty folder would make the candidates relative to wherever the program was started.
    if (program_folder.isEmpty())
        return {};
    const QDir folder(program_folder);
    return {
        QDir::cleanPath(folder.filePath(QStringLiteral("macos-tools/bin"))),
        QDir::cleanPath(folder.filePath(QStringLiteral("../lib/cratemoor/macos-tools/bin"))),
    };
}

QString find_own_tool_folder(const QString& program_folder, QString* passed_over)
{
    const QStringList missing = tools_missing_from_path();
    if (missing.isEmpty())
        return {};
    for (const QString& candidate : own_tool_folder_candidates(program_folder)) {
        if (!holds_any_of(candidate, missing))
            continue;
        const QString canonical = QFileInfo(candidate).canonicalFilePath();
        const QString folder = canonical.isEmpty() ? candidate : canonical;
        if (const QString problem = reach_of_others(folder); !problem.isEmpty()) {
            if (passed_over != nullptr && passed_over->isEmpty())
                *passed_over = QStringLiteral("Not using the macOS tools in %1: %2").arg(folder, problem);
            continue;
        }
        return folder;
    }
    return {};
}

QString own_tools_notice(const QString& folder)
{
    return QStringLiteral("Using Cratemoor's own macOS tools from %1").arg(folder);
}

QString use_own_tools_where_missing(const QString& program_folder)
{
    QString passed_over;
    const QString folder = find_own_tool_folder(program_folder, &passed_over);
    if (folder.isEmpty())
        return passed_over;
    set_fallback_tool_folder(folder);
    return own_tools_notice(folder);
}
