#pragma once

#include "main_window.h"
#include "window_probe.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

// Puts the osascript stand-in built with the project on PATH, in front of whatever is there, for
// the lifetime of the object. Empty `bin_dir()` when the stand-in has not been built.
class StandInOsascriptOnPath {
public:
    StandInOsascriptOnPath() : saved_path(qgetenv("PATH"))
    {
        const QString dir = QString::fromLocal8Bit(qgetenv("MACOS_TOOLS_BIN_DIR"));
        if (dir.isEmpty() || !QFile::exists(dir + QStringLiteral("/osascript")))
            return;
        bin = dir;
        qputenv("PATH", QFile::encodeName(dir) + ':' + saved_path);
    }
    ~StandInOsascriptOnPath() { qputenv("PATH", saved_path); }
    StandInOsascriptOnPath(const StandInOsascriptOnPath&) = delete;
    StandInOsascriptOnPath& operator=(const StandInOsascriptOnPath&) = delete;

    const QString& bin_dir() const { return bin; }

private:
    QByteArray saved_path;
    QString bin;
};

// Makes the working directory `dir` until the object goes, for targets given as relative paths.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const QString& dir) : saved(QDir::currentPath()) { QDir::setCurrent(dir); }
    ~WorkingDirectory() { QDir::setCurrent(saved); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    QString saved;
};

inline bool write_file(const QString& path, const QByteArray& bytes = QByteArray("x"))
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// An app bundle stand-in: a directory with one file inside.
inline bool make_app_directory(const QString& path)
{
    return QDir().mkpath(path + QStringLiteral("/Contents")) && write_file(path + QStringLiteral("/Contents/Info.plist"));
}
