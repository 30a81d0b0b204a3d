#pragma once

// What the fault tests share: a small real bundle, the form filled for a build, the end report
// awaited, and the staging directory that a build named in its log.

#include "package_builder_thread.h"
#include "log_text.h"
#include "modal_answerer.h"
#include "main_window.h"
#include "window_probe.h"

#include <QByteArray>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTextEdit>

#include <stdexcept>

namespace fault_fixture {

inline void write_file(const QString& path, const QByteArray& bytes, QFile::Permissions permissions = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
    file.close();
    if (permissions && !file.setPermissions(permissions))
        throw std::runtime_error("cannot set the mode of " + path.toStdString());
}

// Makes "<folder>/<name>" a small application bundle: Info.plist, an executable, and
// `filler_bytes` of random (so incompressible) data in Resources.
inline QString make_bundle(const QString& folder, const QString& name, qsizetype filler_bytes = 0)
{
    const QString bundle = folder + QLatin1Char('/') + name;
    if (!QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS")) || !QDir().mkpath(bundle + QStringLiteral("/Contents/Resources")))
        throw std::runtime_error("cannot create " + bundle.toStdString());
    write_file(bundle + QStringLiteral("/Contents/Info.plist"),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>com.example.faults</string>"
               "<key>CFBundleShortVersionString</key><string>1.0</string></dict></plist>\n");
    write_file(bundle + QStringLiteral("/Contents/MacOS/Hello"), "#!/bin/sh\necho hello\n",
               QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                   | QFile::ReadOther | QFile::ExeOther);
    if (filler_bytes > 0) {
        QByteArray filler(filler_bytes, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(filler.data()), filler_bytes / 4);
        write_file(bundle + QStringLiteral("/Contents/Resources/filler.bin"), filler);
    }
    return bundle;
}

// Fills the form for a build of `app_path` into the custom location `install_location`.
inline void fill_form(MainWindow& window, const QString& app_path, const QString& install_location,
                      const QString& output_path)
{
    widget_of<QLineEdit>(&window, "app_path_edit")->setText(app_path);
    widget_of<QComboBox>(&window, "install_combo")->setCurrentText(QStringLiteral("Custom..."));
    widget_of<QLineEdit>(&window, "custom_install_edit")->setText(install_location);
    widget_of<QLineEdit>(&window, "output_path_edit")->setText(output_path);
}

inline void press_build(MainWindow& window)
{
    QTest::mouseClick(widget_of<QPushButton>(&window, "build_btn"), Qt::LeftButton);
}

inline QStringList log_of(MainWindow& window)
{
    return log_entries(widget_of<QTextEdit>(&window, "log_text")->toPlainText());
}

// The staging directory that the build announced in the log, or "" when it made none.
inline QString staging_directory_of(const QStringList& entries)
{
    static const QString announcement = QStringLiteral("Created temporary directory: ");
    for (const QString& entry : entries) {
        if (entry.startsWith(announcement))
            return entry.mid(announcement.size());
    }
    return QString();
}

// Where the tool stand-ins were built, "" when the tests run without them.
inline QString stand_in_bin_dir()
{
    const QString dir = qEnvironmentVariable("MACOS_TOOLS_BIN_DIR");
    return QFile::exists(dir + QStringLiteral("/pkgbuild")) ? dir : QString();
}

// Puts the stand-ins first on PATH for the lifetime of the object.
class StandInsOnPath {
public:
    explicit StandInsOnPath(const QString& bin_dir) : saved(qgetenv("PATH"))
    {
        qputenv("PATH", QFile::encodeName(bin_dir) + ':' + saved);
    }
    ~StandInsOnPath() { qputenv("PATH", saved); }
    StandInsOnPath(const StandInsOnPath&) = delete;
    StandInsOnPath& operator=(const StandInsOnPath&) = delete;

private:
    QByteArray saved;
};

} // namespace fault_fixture

// Waits (generously: the build runs real tools) until the build has shown its one end box, the
// window is idle again, and the worker's thread has ended: a failed build reports first and
// removes its staging directory afterwards.
#define FAULT_AWAIT_END_BOX(window, answerer)                                                                   \
    do {                                                                                                        \
        QTRY_COMPARE_WITH_TIMEOUT((answerer).seen().size(), 1, 120000);                                        \
        QTRY_VERIFY(widget_of<QPushButton>(&(window), "build_btn")->isEnabled());                              \
        QVERIFY(MainWindowProbe::builder_thread(window)->wait(120000));                                        \
    } while (false)
