#pragma once

// Files and bundles that tests lay out on disk. They throw std::runtime_error naming the path
// when the disk refuses, so a test never goes on with half a fixture.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QString>

#include <stdexcept>

inline void write_file(const QString& path, const QByteArray& bytes, QFile::Permissions permissions = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
    file.close();
    if (permissions && !file.setPermissions(permissions))
        throw std::runtime_error("cannot set the mode of " + path.toStdString());
}

inline void make_directory(const QString& path)
{
    if (!QDir().mkpath(path))
        throw std::runtime_error("cannot create " + path.toStdString());
}

constexpr QFile::Permissions PLAIN_FILE_MODE
    = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
constexpr QFile::Permissions EXECUTABLE_MODE = PLAIN_FILE_MODE | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;

// Makes `bundle` a small application bundle: an Info.plist naming the executable, identifier and
// version, the executable Contents/MacOS/Hello, and `filler_bytes` of random (so incompressible)
// data in Contents/Resources/filler.bin. Returns `bundle`.
inline QString make_bundle(const QString& bundle, qsizetype filler_bytes = 0)
{
    const QString contents = bundle + QStringLiteral("/Contents");
    make_directory(contents + QStringLiteral("/MacOS"));
    make_directory(contents + QStringLiteral("/Resources"));
    write_file(contents + QStringLiteral("/Info.plist"),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\">\n<dict>\n"
               "\t<key>CFBundleExecutable</key>\n\t<string>Hello</string>\n"
               "\t<key>CFBundleIdentifier</key>\n\t<string>com.tallowmere.hello-app</string>\n"
               "\t<key>CFBundleShortVersionString</key>\n\t<string>1.2.3</string>\n"
               "\t<key>CFBundleVersion</key>\n\t<string>123</string>\n"
               "</dict>\n</plist>\n",
               PLAIN_FILE_MODE);
    write_file(contents + QStringLiteral("/MacOS/Hello"), "#!/bin/sh\necho hello\n", EXECUTABLE_MODE);
    if (filler_bytes > 0) {
        QByteArray filler(filler_bytes, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(filler.data()), filler_bytes / 4);
        write_file(contents + QStringLiteral("/Resources/filler.bin"), filler);
    }
    return bundle;
}
