// "Build Package": the checks that run before a build is launched.

#include "window/main_window.h"

void MainWindow::build_package()
{
    launch_build(resolved_install_location(), QString());
}
