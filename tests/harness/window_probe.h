#pragma once

#include "log_text.h"
#include "main_window.h"

#include <QObject>
#include <QStringList>
#include <QTextEdit>
#include <QWidget>

#include <stdexcept>

// Reaches a window's named widgets (their object names are the field names) and its worker.
template <typename Widget> Widget* widget_of(QWidget* window, const char* name)
{
    auto* widget = window->findChild<Widget*>(QLatin1String(name));
    if (widget == nullptr)
        throw std::runtime_error(std::string("no widget named ") + name);
    return widget;
}

// The messages in the window's build log, one entry each (see log_entries).
inline QStringList log_entries_of(QWidget& window)
{
    return log_entries(widget_of<QTextEdit>(&window, "log_text")->toPlainText());
}

class PackageBuilderThread;

class MainWindowProbe {
public:
    static PackageBuilderThread* builder_thread(const MainWindow& window) { return window.builder_thread.get(); }
};
