#pragma once

#include <string>

namespace mactools {

// pkgutil --flatten: packs a folder laid out as --expand leaves a flat package (a
// component's Bom, PackageInfo, Payload and Scripts; or a product archive's
// Distribution, Resources/ and name.pkg/ folders) back into a flat package at
// `package`. A component's Scripts folder ("Scripts", "name.pkg/Scripts") is packed as
// pkgbuild packs --scripts, into one gzip'd cpio member, so that the installer runs the
// scripts; a Scripts file (the archive itself) is stored as it is. Every other file and
// folder becomes a member with the same bytes and permission bits; Payload is stored as
// it is, the rest zlib-compressed as pkgbuild stores them. What would not be placed
// where an installer looks is refused rather than stored or dropped: a folder where a
// package holds a file (Payload, Bom, PackageInfo, Distribution), a symbolic link outside
// a Scripts folder (links are never followed), devices, sockets and FIFOs. The package is
// written beside its final name and renamed into place, so a failure leaves no package
// behind. Throws IoError or FormatError with the reason.
//
// With `payloads_too` (--flatten-full), a component's Payload folder (as --expand-full
// leaves it) is packed again as pkgbuild packs a root (payload_repacker.h): the
// component's Bom and PackageInfo files are replaced by ones that match it.
enum class FlattenDepth { as_expanded, payloads_too };
void flatten_package(const std::string& directory, const std::string& package,
                     FlattenDepth depth = FlattenDepth::as_expanded);

} // namespace mactools
