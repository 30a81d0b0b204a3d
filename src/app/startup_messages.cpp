#include "startup_messages.h"

#include <QColor>
#include <QCoreApplication>
#include <QSplashScreen>
#include <QThread>

namespace {

// The message sits at the bottom of the splash, seven lines above it left empty.
const QString MESSAGE_LEAD = QStringLiteral("\n\n\n\n\n\n\n");

} // namespace

const std::vector<StartupMessage>& startup_messages()
{
    static const std::vector<StartupMessage> messages = {
        {QStringLiteral("Initializing Tallowmere..."), 1000},
        {QStringLiteral("Loading Package Tools..."), 1500},
        {QStringLiteral("Preparing Build Environment..."), 1400},
        {QStringLiteral("Almost Ready..."), 1500},
    };
    return messages;
}

void sleep_gui_thread(int milliseconds)
{
    QThread::msleep(static_cast<unsigned long>(milliseconds));
}

void show_startup_messages(QSplashScreen& splash, const GuiSleep& sleep)
{
    for (const StartupMessage& message : startup_messages()) {
        splash.showMessage(MESSAGE_LEAD + message.text, Qt::AlignBottom | Qt::AlignCenter, QColor(255, 255, 255));
        QCoreApplication::processEvents();
        sleep(message.wait_ms);
    }
}
