#pragma once

#include "package_info.h"
#include "tree_scan.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace mactools {

struct ComponentOptions {
    std::string root; // payload root (--root); unused when component_bundles is given
    // Bundles placed side by side at the payload root, "./Foo.app" (--component). They
    // are read where they are, not copied.
    std::vector<std::string> component_bundles;
    // A component property list (--component-plist) deciding how the Installer treats
    // each bundle; empty: pkgbuild's defaults (see default_component_settings()).
    std::string component_plist;
    // Empty: the identifier of the one component bundle; more or fewer is an error.
    std::string identifier;
    // Absent: the version of the one bundle given in component_bundles
    // (CFBundleShortVersionString, else CFBundleVersion), otherwise "0".
    std::optional<std::string> version;
    std::string install_location = "/";
    std::string scripts_dir; // empty: no Scripts archive
    // --filter: the expressions that leave paths of the root out (PayloadFilter);
    // nullopt: PayloadFilter::default_expressions(). Not applied to --component bundles.
    std::optional<std::vector<std::string>> filters;
    // --nopayload: a package of scripts alone, with no Payload, no Bom and no <payload>.
    bool no_payload = false;
    bool root_ownership = true;
    // The payload's compression (a name of payload_codecs.h): "pbzx" for --compression
    // latest (with --min-os-version 10.10 or later), a pbzx stream of xz blocks as
    // Apple's own payloads are; otherwise gzip. Scripts stay gzip.
    std::string payload_codec = "gzip";
    // --ownership preserve-other: with root_ownership false, the items of this user get
    // the recommended owner (root:wheel) and every other item keeps its own.
    std::optional<uid_t> recommended_for_uid;
    // --min-os-version: the oldest macOS the package installs on (PackageInfo's
    // minimumSystemVersion); empty: none.
    std::string min_os_version;
    // --info: PackageInfo's postinstall-action ("none", "logout", "restart", "shutdown").
    std::string postinstall_action = "none";
    std::optional<std::int64_t> source_date_epoch;
    unsigned threads = 0; // compression threads; 0: one per processor
    std::string generator_version;
    // Receives the status lines pkgbuild prints ("Adding component at …").
    std::function<void(const std::string&)> status;
};

// The listing of a payload made of `bundles` at its root: "." (a folder, mode 0755,
// with the first bundle's owner and times), then each bundle as "./<its name>" and its
// contents, in scan_tree() order. Throws FormatError when two bundles share a name,
// IoError when one is no folder.
TreeListing scan_component_bundles(const std::vector<std::string>& bundles);

// pkgbuild --analyze: the component property list pkgbuild would apply to the bundles
// of `root` (default_component_settings()), written to `plist_path` through a temporary
// file renamed into place. `status` hears the lines pkgbuild prints.
void write_analyzed_component_plist(const std::string& root, const std::string& plist_path,
                                    const std::function<void(const std::string&)>& status);

// Writes a component package to `output_path`: the payload (gzip'd cpio) and the
// scripts archive are streamed to unlinked temporary files beside the output, the
// xar is written to a temporary file and renamed into place only when complete.
// An identifier or version that check_identifier()/check_version() refuse, an
// unusable component property list, or no identifier given with not exactly one
// component to take one from, throws FormatError before anything is written.
// Returns the PackageInfo written into the package.
PackageInfo build_component_package(const ComponentOptions& options, const std::string& output_path);

} // namespace mactools
