#pragma once

#include "main_window.h"

#include <QObject>
#include <QWidget>

#include <stdexcept>

// Reaches a window's named widgets (their object names are the field names) and its worker.
template <typename Widget>
Widget* widget_of(QWidget* window, const char* name)
{
    auto* widget = window->findChild<Widget*>(QLatin1String(name));
    if (widget == nullptr)
        throw std::runtime_error(std::string("no widget named ") + name);
    return widget;
}

class PackageBuilderThread;

class MainWindowProbe {
public:
    static PackageBuilderThread* builder_thread(const MainWindow& window) { return window.builder_thread.get(); }
};
