#pragma once

#include "startup_messages.h"

#include <functional>
#include <memory>

class QSplashScreen;

// What start-up takes from outside: where the splash comes from and how the GUI thread waits
// while the start-up messages show. Tests replace them; the program uses the defaults.
struct StartupSteps {
    std::function<std::unique_ptr<QSplashScreen>()> make_splash;
    GuiSleep sleep = sleep_gui_thread;
};

// The real splash (create_splash) and real sleeps.
StartupSteps program_startup_steps();

// Everything after the application object has its names: shows the splash and its messages
// when there is a splash, constructs the main window, closes the splash over the still hidden
// window, shows the window and runs the event loop. Returns the event loop's result.
int run_application(const StartupSteps& steps = program_startup_steps());
