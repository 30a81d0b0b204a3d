#pragma once

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace mactools {

// One item of a directory tree about to be archived.
struct TreeItem {
    std::string relative; // "." or "./a/b"
    std::string absolute; // where it is on disk
    struct stat st { };
    std::string link_target; // symlinks only
};

struct TreeScanOptions {
    // Names skipped wherever they appear (pkgbuild leaves out version-control and
    // Finder litter by default).
    std::vector<std::string> excluded_names = {".svn", "CVS", ".DS_Store"};
};

// Lists `root` and everything below it, without following symbolic links: "." first,
// then depth first with each directory's entries sorted by name bytes, so the order
// does not depend on the file system. Sockets and FIFOs cannot be installed and are
// refused. Throws IoError naming the path that could not be read.
std::vector<TreeItem> scan_tree(const std::string& root, const TreeScanOptions& options = {});

} // namespace mactools
