#pragma once

// The offline notarization pre-check: what in an app, a flat package or a zip archive
// the notary service would reject, as far as the files themselves tell it. It never says
// that anything is notarized: the service's malware scan, its view of revoked
// certificates and its own timestamp authority are not reachable offline.

#include "notary_findings.h"
#include "resource_budget.h"
#include "trust_store.h"

#include <stdexcept>
#include <string>

namespace mactools::notary {

// The input cannot be checked at all: missing, unreadable, or neither a folder, a flat
// package, a zip archive nor a Mach-O file; or a package or archive too damaged to walk.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Checks `path` (an .app or other folder, a .pkg, a .zip, or one Mach-O file), handing each
// finding to `sink` as it is found, and the notes last. Chains and timestamps are judged
// against `trust` when it has anchors; otherwise the notes say they were not. Throws
// InputError (what was handed on until then stays handed on).
void check_for_notarization(const std::string& path, const signing::TrustStore& trust, ReportSink& sink,
                            const ResourceLimits& limits = ResourceLimits());

// The same, everything kept in the Report returned.
Report check_for_notarization(const std::string& path, const signing::TrustStore& trust,
                              const ResourceLimits& limits = ResourceLimits());

// The name the reports give the input at `path`: its last component.
std::string input_name_of(std::string path);

} // namespace mactools::notary
