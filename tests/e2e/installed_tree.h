#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

// The permission bits of `path` (links not followed), or -1 when it cannot be read.
inline int mode_of(const QString& path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return static_cast<int>(info.st_mode & 07777);
}

// One line per entry of the tree under `root` (the root itself as "."), sorted: the relative
// path and a tab, the kind, the permission bits and, for a file, its contents or, for a link, its
// target.
// Two trees with equal descriptions hold the same names, modes, links and bytes.
inline QStringList describe_tree(const QString& root)
{
    QStringList lines;
    auto describe = [&](const QString& path, const QString& relative) {
        struct stat info;
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
            lines.append(relative + QStringLiteral("\tmissing"));
            return;
        }
        const QString mode = QString::number(info.st_mode & 07777, 8);
        if (S_ISLNK(info.st_mode)) {
            QByteArray target(4096, '\0');
            const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target.data(), target.size());
            target.truncate(length < 0 ? 0 : static_cast<int>(length));
            lines.append(relative + QStringLiteral("\tlink -> ") + QFile::decodeName(target));
        } else if (S_ISDIR(info.st_mode)) {
            lines.append(relative + QStringLiteral("\tdir ") + mode);
        } else {
            QFile file(path);
            const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
            lines.append(relative + QStringLiteral("\tfile ") + mode + QLatin1Char(' ') + QString::fromUtf8(bytes));
        }
    };
    describe(root, QStringLiteral("."));
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        describe(path, QDir(root).relativeFilePath(path));
    }
    lines.sort();
    return lines;
}
