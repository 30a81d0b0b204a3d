#pragma once

// The checks the notary service makes of one Mach-O file, slice by slice.

#include "byte_view.h"
#include "notary_findings.h"
#include "trust_store.h"

#include <string>

namespace mactools::notary {

// Adds to `report` what would stop notarization in the Mach-O file `bytes`, named `path`:
// no signature; a signature that is ad hoc, not Developer ID Application, untrusted or
// damaged; no secure timestamp; an executable without the hardened runtime or asking for
// get-task-allow; only SHA-1 hashes; an SDK older than 10.9. A file whose layout cannot be
// read is a finding too. Chains and timestamps are judged against `trust` when it is
// configured.
void check_binary(const std::string& path, const ByteView& bytes, const signing::TrustStore& trust, Report& report);

// Adds to `report` what codesign --verify --deep finds wrong with the bundle folder `folder`
// (named `name`) beyond its binaries: a changed Info.plist, a sealed resource that is changed,
// added or missing, nested code whose seal no longer holds. Nothing for a folder that is no
// bundle.
void check_bundle_seal(const std::string& folder, const std::string& name, const signing::TrustStore& trust,
                       Report& report);

} // namespace mactools::notary
