#pragma once

// What the fault tests share: the form filled for a build, the end report awaited, and the
// staging directory that a build named in its log.

#include "main_window.h"
#include "modal_answerer.h"
#include "package_builder_thread.h"
#include "scoped_environment.h"
#include "test_files.h"
#include "test_requirements.h"
#include "window_probe.h"

#include <QByteArray>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTextEdit>

#include <stdexcept>

namespace fault_fixture {

const QString DITTO = QStringLiteral("ditto");
const QString PKGBUILD = QStringLiteral("pkgbuild");
const QString PKGUTIL = QStringLiteral("pkgutil");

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

} // namespace fault_fixture

// Waits (generously: the build runs real tools) until the build has shown its one end box, the
// window is idle again, and the worker's thread has ended: a failed build reports first and
// removes its staging directory afterwards.
#define FAULT_AWAIT_END_BOX(window, answerer)                                                                          \
    do {                                                                                                               \
        QTRY_COMPARE_WITH_TIMEOUT((answerer).seen().size(), 1, 120000);                                                \
        QTRY_VERIFY(widget_of<QPushButton>(&(window), "build_btn")->isEnabled());                                      \
        QVERIFY(MainWindowProbe::builder_thread(window)->wait(120000));                                                \
    } while (false)
