#pragma once

#include <QString>

#include <functional>
#include <vector>

class QSplashScreen;

// One start-up message of the splash and how long the GUI thread waits while it shows.
struct StartupMessage {
    QString text;
    int wait_ms;
};

// The four messages, in the order they are shown; their waits add up to 5400 ms.
const std::vector<StartupMessage>& startup_messages();

// Puts the GUI thread to sleep for a number of milliseconds.
using GuiSleep = std::function<void(int milliseconds)>;

// QThread::msleep on the calling thread.
void sleep_gui_thread(int milliseconds);

// Shows each start-up message in turn at the bottom centre of the splash in white, lets the
// splash repaint, then sleeps for the message's wait. The last message stays on the splash.
void show_startup_messages(QSplashScreen& splash, const GuiSleep& sleep = sleep_gui_thread);
