#include "startup.h"

#include "main_window.h"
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

    MainWindow window;
    if (splash)
        splash->finish(&window);
    window.show();
    return QApplication::exec();
}
