#pragma once

#include "command_error.h"
#include "main_window.h"
#include "run_command.h"
#include "window_probe.h"

#include <QByteArray>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>

// Small helpers shared by the diagnostics tests: pressing a window's button and making long
// tool outputs.

inline void press_button(MainWindow& window, const char* name)
{
    widget_of<QPushButton>(&window, name)->click();
}

inline void set_package_id(MainWindow& window, const QString& identifier)
{
    widget_of<QLineEdit>(&window, "package_id_edit")->setText(identifier);
}

// The description run_command gives when `argv` cannot be run (under the PATH in force), so
// that tests compare against the runner's own wording.
inline QString run_failure_of(const QStringList& argv)
{
    try {
        run_command(argv);
    } catch (const CommandError& error) {
        return error.description();
    }
    return QStringLiteral("<the command ran>");
}

// "{prefix}1\n{prefix}2\n…{prefix}{count}\n", and the lines it is made of.
inline QStringList numbered_lines(const QString& prefix, int count)
{
    QStringList lines;
    for (int i = 1; i <= count; ++i)
        lines.append(prefix + QString::number(i));
    return lines;
}

inline QByteArray output_of(const QStringList& lines)
{
    QByteArray bytes;
    for (const QString& line : lines)
        bytes += line.toUtf8() + '\n';
    return bytes;
}
