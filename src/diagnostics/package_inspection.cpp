#include "window/main_window.h"

void MainWindow::inspect_package()
{
}
