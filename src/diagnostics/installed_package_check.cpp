#include "window/main_window.h"

void MainWindow::check_installed_packages()
{
}
