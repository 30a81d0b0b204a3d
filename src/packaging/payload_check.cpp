#include "payload_check.h"

#include "payload_filters.h"

#include <QByteArray>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct ClosedFolder {
    void operator()(DIR* handle) const { ::closedir(handle); }
};

[[noreturn]] void cannot_read(const QString& folder)
{
    throw std::runtime_error("cannot read the staged folder " + folder.toStdString() + ": " + std::strerror(errno));
}

// Adds the items of the open folder `fd` (taken over) below `payload_path`, sorted by name
// (QString order), and those of its folders after each. The kind of an item comes from the
// listing itself (a stat only where the file system does not say), so a tree of many small
// files costs no stat per file; a folder is opened inside its parent without following a link.
void list_folder(int fd, const QString& folder, const QString& payload_path, QStringList& paths)
{
    const std::unique_ptr<DIR, ClosedFolder> handle(::fdopendir(fd));
    if (!handle) {
        ::close(fd);
        cannot_read(folder);
    }
    struct Item {
        QByteArray raw;
        QString name;
        bool is_folder;
    };
    std::vector<Item> items;
    errno = 0;
    while (const dirent* entry = ::readdir(handle.get())) {
        const QByteArray raw(entry->d_name);
        if (raw == "." || raw == "..")
            continue;
        bool is_folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st { };
            is_folder
                = ::fstatat(::dirfd(handle.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        items.push_back({raw, QFile::decodeName(raw), is_folder});
        errno = 0;
    }
    if (errno != 0)
        cannot_read(folder);
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });
    for (const Item& item : items) {
        const QString entry = payload_path + QLatin1Char('/') + item.name;
        paths.append(entry);
        if (!item.is_folder)
            continue;
        const QString below = folder + QLatin1Char('/') + item.name;
        const int below_fd
            = ::openat(::dirfd(handle.get()), item.raw.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (below_fd < 0)
            cannot_read(below);
        list_folder(below_fd, below, entry, paths);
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
    const int fd = ::open(QFile::encodeName(root_dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        cannot_read(root_dir);
    list_folder(fd, root_dir, QStringLiteral("."), paths);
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
