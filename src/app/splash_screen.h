#pragma once

#include <QString>

#include <functional>
#include <memory>

class QSplashScreen;

// Gives the directory that holds the program; "splash.png" is looked up there.
using ProgramDirectory = std::function<QString()>;

// The directory of the running executable (QCoreApplication::applicationDirPath).
QString running_program_directory();

// Builds the start-up splash, painted but not yet shown: the image "splash.png" beside the
// program with the program's name and the organisation's name written over it, or, when there
// is no such file, a dark canvas with a skull drawn in text characters.
//
// A failure while building it prints one line, "Splash error: {description}", to standard
// output and gives no splash; start-up then goes on without one.
std::unique_ptr<QSplashScreen> create_splash(const ProgramDirectory& program_directory = running_program_directory);
