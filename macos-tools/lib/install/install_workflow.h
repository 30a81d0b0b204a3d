#pragma once

#include "install_log.h"
#include "install_options.h"

#include <functional>
#include <string>

namespace mactools {

// Installs the flat package into the target folder: first settles what a killed
// installer left in the target, then plans the install (install_plan.h: the
// Distribution's checks and choices decide which components, in which order), checks
// those components' identifiers and versions, then installs them in order
// (component_installer.h). Every refusal is made in install_checks.h. With
// `choices_report` set it prints the settled choices instead and writes nothing. Each line
// the installer prints on standard output ("installer: ..." and, when verbose, the
// scripts' output) goes to `print`; the steps go to `log`. Returns the exit status:
// 0 when the install was successful, 1 after an error was printed and logged.
int install_package(const InstallOptions& options, InstallLog& log,
                    const std::function<void(const std::string&)>& print);

} // namespace mactools
