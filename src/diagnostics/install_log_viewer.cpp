#include "window/main_window.h"

void MainWindow::view_install_log()
{
}
