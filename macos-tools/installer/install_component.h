#pragma once

#include "flat_package.h"
#include "install_log.h"

#include <string>

struct InstallRequest {
    std::string package_path;    // absolute
    std::string target;          // the -target folder, as given
    std::string target_real;     // the same, resolved
    bool verbose = false;
};

// Installs one component of a package into the target: checks its members, runs
// preinstall, unpacks the payload below target + install-location, runs
// postinstall and writes the receipt. Throws with a message on any failure;
// a failing script throws ScriptFailed.
void install_component(const mactools::FlatPackage& package, const mactools::Component& component,
                       const InstallRequest& request, InstallLog& log);

struct ScriptFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};
