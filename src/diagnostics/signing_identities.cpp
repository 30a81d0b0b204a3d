#include "window/main_window.h"

void MainWindow::list_signing_identities()
{
}
