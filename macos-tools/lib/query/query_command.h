#pragma once

#include "query_output.h"

#include <string>
#include <vector>

namespace mactools::queries {

struct Query;

// A command pkgutil answers: runs the query and returns the exit status; errors are
// thrown. Each lives beside the queries it runs, in `commands` (package_queries.h,
// receipt_queries.h), so a new command is its handler and the row that names it.
using Command = int (*)(const Query& query, const QueryOutput& output);

struct Query {
    Command command = nullptr;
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

// Runs the query's command and returns pkgutil's exit status. An error is written to `err` as "Error: cannot read
// "OPERAND": WHY" with status 1.
int run_query(const Query& query, const QueryOutput& output);

} // namespace mactools::queries
