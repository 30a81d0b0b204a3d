#pragma once

#include <QString>

// The message of a successful build: where the package is, where it installs to, and how to
// install it and follow the installation. Every line ends with a line break.
QString success_report(const QString& output_path, const QString& install_target);
