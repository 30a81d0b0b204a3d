#pragma once

#include "log_text.h"
#include "main_window.h"
#include "modal_answerer.h"
#include "package_builder_thread.h"

#include <QObject>
#include <QPushButton>
#include <QStringList>
#include <QTest>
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

// Presses "Build Package" and waits until `boxes` dialogs have been answered by `answerer`
// and the worker has ended. A wait that runs out is recorded as the test's failure: callers
// go on only while !QTest::currentTestFailed() (QVERIFY inside this function returns from it).
inline void build_through_window(MainWindow& window, ModalAnswerer& answerer, int boxes = 1)
{
    auto* build_btn = widget_of<QPushButton>(&window, "build_btn");
    build_btn->click();
    QTRY_COMPARE_WITH_TIMEOUT(answerer.seen().size(), boxes, 60000);
    QTRY_VERIFY(build_btn->isEnabled());
    if (PackageBuilderThread* worker = MainWindowProbe::builder_thread(window))
        QVERIFY(worker->wait(30000));
}
