#pragma once

#include "package_info.h"
#include "tree_scan.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mactools {

struct ComponentOptions {
    std::string root; // payload root
    std::string identifier;
    std::string version = "0";
    std::string install_location = "/";
    std::string scripts_dir; // empty: no Scripts archive
    bool root_ownership = true;
    std::optional<std::int64_t> source_date_epoch;
    unsigned threads = 0; // compression threads; 0: one per processor
    std::string generator_version;
    // Receives the status lines pkgbuild prints ("Adding component at …").
    std::function<void(const std::string&)> status;
};

// Application bundles ("*.app" directories) at any depth of the payload, not
// looking inside a bundle once found, with the identifiers and versions of their
// Contents/Info.plist (XML or binary). `warn` hears about unreadable Info.plists.
std::vector<BundleInfo> find_bundles(const std::vector<TreeItem>& items,
                                     const std::function<void(const std::string&)>& warn);

// Writes a component package to `output_path`: the payload (gzip'd cpio) and the
// scripts archive are streamed to unlinked temporary files beside the output, the
// xar is written to a temporary file and renamed into place only when complete.
// An identifier or version that check_identifier()/check_version() refuse throws
// FormatError before anything is written.
void build_component_package(const ComponentOptions& options, const std::string& output_path);

} // namespace mactools
