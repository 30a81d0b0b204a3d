#pragma once

#include "query_output.h"

#include <string>
#include <vector>

namespace mactools::queries {

// The commands pkgutil answers; see package_queries.h and receipt_queries.h.
enum class Command {
    list_packages, // --pkgs [REGEXP]
    list_packages_plist, // --pkgs-plist
    package_info, // --pkg-info PKGID-or-PATH
    package_info_plist, // --pkg-info-plist PKGID-or-PATH
    files, // --files PKGID
    forget, // --forget PKGID
    file_info, // --file-info PATH
    payload_files, // --payload-files PATH
    bom, // --bom PATH
    expand, // --expand PKG DIR
    expand_full, // --expand-full PKG DIR
};

struct Query {
    Command command = Command::list_packages;
    std::vector<std::string> operands; // as many as the command takes (--pkgs: none or the pattern)
    std::string volume = "/";
    // --only-files / --only-dirs: what --files lists (neither: both).
    bool only_files = false;
    bool only_dirs = false;
    // --regexp: a PKGID that names no receipt is matched as a pattern against them all.
    bool regexp = false;
    std::string receipts; // the receipts folder of the volume
    std::string
        temp_folder; // where --bom writes its files and --payload-files its scratch files (environment::temp_folder())
};

// Runs the query and returns pkgutil's exit status. --pkg-info and --pkg-info-plist
// describe a package file when the operand names a regular file, an installed
// package otherwise. An error is written to `err` as "Error: cannot read "OPERAND":
// WHY" with status 1.
int run_query(const Query& query, const QueryOutput& output);

} // namespace mactools::queries
