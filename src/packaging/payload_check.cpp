#include "payload_check.h"

#include "payload_filters.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <stdexcept>

namespace {

void list_folder(const QString& folder, const QString& payload_path, QStringList& paths)
{
    QDir dir(folder);
    if (!dir.exists())
        throw std::runtime_error("cannot read the staged folder " + folder.toStdString());
    const QStringList names
        = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        const QString entry = payload_path + QLatin1Char('/') + name;
        paths.append(entry);
        const QFileInfo info(path);
        if (info.isDir() && !info.isSymLink())
            list_folder(path, entry, paths);
    }
}

QString entries(int count)
{
    return count == 1 ? QStringLiteral("1 entry") : QStringLiteral("%1 entries").arg(count);
}

} // namespace

QStringList staged_payload_paths(const QString& root_dir)
{
    QStringList paths = {QStringLiteral(".")};
    list_folder(root_dir, QStringLiteral("."), paths);
    return paths;
}

PayloadComparison compare_payload(const QStringList& staged, const QStringList& listed)
{
    const QSet<QString> in_package(listed.cbegin(), listed.cend());
    PayloadComparison comparison;
    comparison.staged = static_cast<int>(staged.size());
    for (const QString& path : staged) {
        if (left_out_by_filters(path))
            ++comparison.filtered;
        else if (path.contains(QLatin1Char('\n')) || path.contains(QLatin1Char('\r')))
            ++comparison.unchecked;
        else if (!in_package.contains(path))
            comparison.missing.append(path);
    }
    return comparison;
}

QStringList payload_check_entries(const PayloadComparison& comparison, int shown)
{
    const QString on_purpose = comparison.filtered == 0
        ? QString()
        : QStringLiteral(" but the %1 left out on purpose (version-control folders, .DS_Store)")
              .arg(comparison.filtered);
    const QString unchecked = comparison.unchecked == 0
        ? QString()
        : QStringLiteral("; %1 with a line break in its name not checked").arg(entries(comparison.unchecked));
    if (comparison.missing.isEmpty())
        return {QStringLiteral("Payload check: the package holds all %1 staged%2%3")
                    .arg(entries(comparison.staged), on_purpose, unchecked)};
    QStringList lines
        = {QStringLiteral("Payload check: %1 of %2 staged%3 are NOT in the package%4; the first:")
               .arg(QString::number(comparison.missing.size()), entries(comparison.staged), on_purpose, unchecked)};
    for (int i = 0; i < comparison.missing.size() && i < shown; ++i)
        lines.append(QStringLiteral("  missing: ") + comparison.missing.at(i));
    if (comparison.missing.size() > shown)
        lines.append(QStringLiteral("  ... and %1 more").arg(comparison.missing.size() - shown));
    return lines;
}

QString payload_shortfall_note(const PayloadComparison& comparison)
{
    if (comparison.missing.isEmpty())
        return {};
    return QStringLiteral("\nWARNING: %1 of the app were left out of the package (the build log names the first).\n")
        .arg(entries(comparison.missing.size()));
}
