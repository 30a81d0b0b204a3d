#include "app_constants.h"
#include "startup.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    // The arguments go to Qt whole; the program has no options of its own.
    QApplication app(argc, argv);
    QApplication::setApplicationName(APP_NAME);
    QApplication::setOrganizationName(ORG_NAME);
    return run_application();
}
