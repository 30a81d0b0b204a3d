#include "own_tools.h"

#include "run_command.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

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

} // namespace

const QStringList& driven_tools()
{
    static const QStringList tools = {
        QStringLiteral("ditto"),    QStringLiteral("pkgbuild"),  QStringLiteral("pkgutil"), QStringLiteral("lsbom"),
        QStringLiteral("security"), QStringLiteral("osascript"), QStringLiteral("tail"),    QStringLiteral("ls"),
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

QString find_own_tool_folder(const QString& program_folder)
{
    const QStringList missing = tools_missing_from_path();
    if (missing.isEmpty())
        return {};
    for (const QString& candidate : own_tool_folder_candidates(program_folder)) {
        if (holds_any_of(candidate, missing)) {
            const QString canonical = QFileInfo(candidate).canonicalFilePath();
            return canonical.isEmpty() ? candidate : canonical;
        }
    }
    return {};
}

QString own_tools_notice(const QString& folder)
{
    return QStringLiteral("Using Cratemoor's own macOS tools from %1").arg(folder);
}

QString use_own_tools_where_missing(const QString& program_folder)
{
    const QString folder = find_own_tool_folder(program_folder);
    if (folder.isEmpty())
        return {};
    set_fallback_tool_folder(folder);
    return own_tools_notice(folder);
}
