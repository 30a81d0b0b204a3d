#pragma once

// A flat package as the notary service looks at it: its own signature (Developer ID
// Installer, secure timestamp), then every file of every component's payload and scripts.

#include "content_walker.h"

#include <string>

namespace mactools::notary {

// Checks the package file `file`, named `name` in the findings. Throws FormatError when it
// is not a readable flat package.
void check_package(const std::string& file, const std::string& name, const signing::TrustStore& trust,
                   const ResourceLimits& limits, ContentWalker& walker, ReportSink& report);

} // namespace mactools::notary
