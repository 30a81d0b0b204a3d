#include "startup.h"

#include "main_window.h"
#include "own_tools.h"
#include "splash_screen.h"

#include <QApplication>
#include <QSplashScreen>

StartupSteps program_startup_steps()
{
    StartupSteps steps;
    steps.make_splash = [] { return create_splash(); };
    return steps;
}

int run_application(const StartupSteps& steps)
{
    const std::unique_ptr<QSplashScreen> splash = steps.make_splash();
    if (splash) {
        splash->show();
        QCoreApplication::processEvents();
        show_startup_messages(*splash, steps.sleep);
    }

    // Where the macOS tools are missing, the stand-ins beside the program take their place, and
    // the window's first log entry says so.
    const QString own_tools = use_own_tools_where_missing(running_program_directory());
    MainWindow window;
    if (!own_tools.isEmpty())
        window.set_first_log_notice(own_tools);
    if (splash)
        splash->finish(&window);
    window.show();
    return QApplication::exec();
}
