#pragma once

// The checks the notary service makes of one Mach-O file, slice by slice.

#include "byte_view.h"
#include "notary_findings.h"
#include "resource_budget.h"
#include "trust_store.h"

#include <string>

namespace mactools::notary {

// Adds to `report` what would stop notarization in the Mach-O file `bytes`, named `path`:
// no signature; a signature that is ad hoc, not Developer ID Application, untrusted or
// damaged; no secure timestamp; an executable without the hardened runtime or asking for
// get-task-allow; only SHA-1 hashes; an SDK older than 10.9. A file whose layout cannot be
// read is a finding too. Chains and timestamps are judged against `trust` when it is
// configured. Every slice is checked, whatever their number, and spent from `work` (LimitError
// past it). False, with nothing reported, when `bytes` are not a Mach-O file after all (a Java
// class file).
struct CheckWork;
bool check_binary(const std::string& path, const ByteView& bytes, const signing::TrustStore& trust, ReportSink& sink,
                  CheckWork& work);

// Adds to `sink` what codesign --verify --deep finds wrong with the bundle folder `folder`
// (named `name`) beyond its binaries: a changed Info.plist, a sealed resource that is changed,
// added or missing, nested code whose seal no longer holds. Nothing for a folder that is no
// bundle.
void check_bundle_seal(const std::string& folder, const std::string& name, const signing::TrustStore& trust,
                       ReportSink& sink);

// What the slices of a whole check may cost: each slice a little, each signature verified much more.
struct CheckWork {
    explicit CheckWork(const ResourceLimits& limits)
        : slices(limits.notary_slices, Allowance::Unit::Count, "the check meets", "binary slices"),
          signatures(limits.notary_signatures, Allowance::Unit::Count, "the check verifies", "code signatures")
    {
    }
    Allowance slices;
    Allowance signatures;
};

} // namespace mactools::notary
