#include "splash_screen.h"

#include "splash_canvas.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSplashScreen>

#include <exception>
#include <iostream>
#include <stdexcept>

namespace {

QString splash_path(const ProgramDirectory& program_directory)
{
    const QString directory = program_directory();
    // An empty directory would make the look-up relative to wherever the program was started.
    if (directory.isEmpty())
        throw std::runtime_error("the program's directory is unknown");
    return QDir(directory).filePath(QStringLiteral("splash.png"));
}

void report_splash_error(const std::string& description)
{
    std::cout << "Splash error: " << description << std::endl;
}

} // namespace

QString running_program_directory()
{
    return QCoreApplication::applicationDirPath();
}

std::unique_ptr<QSplashScreen> create_splash(const ProgramDirectory& program_directory)
{
    try {
        const QString path = splash_path(program_directory);
        const QPixmap canvas = QFileInfo::exists(path) ? image_canvas(path) : drawn_canvas();
        return std::make_unique<QSplashScreen>(canvas, Qt::WindowStaysOnTopHint);
    } catch (const std::exception& error) {
        report_splash_error(error.what());
    } catch (...) {
        report_splash_error("unexpected failure while building the splash screen");
    }
    return nullptr;
}
