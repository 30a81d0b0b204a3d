#pragma once

#include "tree_listing.h"

#include <cstdint>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace mactools {

// The mode a symbolic link is archived with: a Mac's lstat gives 120755 (links are
// made under the umask and their bits never matter), where Linux always says 120777.
inline constexpr mode_t kSymlinkMode = S_IFLNK | 0755;

// One item of a directory tree about to be archived.
struct TreeItem {
    std::string relative; // "." or "./a/b"
    std::string absolute; // where it is on disk
    struct stat st { }; // as lstat gives it, but a symbolic link's mode is kSymlinkMode
    std::string link_target; // symlinks only
};

struct TreeScanOptions {
    // Names skipped wherever they appear (pkgbuild leaves out version-control and
    // Finder litter by default).
    std::vector<std::string> excluded_names = {".svn", "CVS", ".DS_Store"};
    // When set, also leaves out every item whose path ("./a/b") it accepts, and
    // everything below a folder it accepts.
    std::function<bool(const std::string& relative)> excluded_path;
    // Folders examined at once: more than 1 only when excluded_path may be called from that
    // many threads together. The listing is the same whatever the number, and so is the error
    // thrown for a tree that cannot be scanned.
    unsigned threads = 1;
};

// Lists `root` and everything below it, without following symbolic links: "." first,
// then depth first with each directory's entries sorted by name bytes, so the order
// does not depend on the file system. Sockets and FIFOs cannot be installed and are
// refused. Throws IoError naming the path that could not be read.
std::vector<TreeItem> scan_tree(const std::string& root, const TreeScanOptions& options = {});

// The same listing in its compact form, for trees of any size.
TreeListing list_tree(const std::string& root, const TreeScanOptions& options = {});

// Appends the listing of `root` to `listing`, its top item named `name` below the item at
// `parent` (TreeListing::kNoParent: a top item, "."); returns the position of its top item.
std::size_t list_tree_into(TreeListing& listing, std::uint32_t parent, std::string_view name, const std::string& root,
                           const TreeScanOptions& options = {});

} // namespace mactools
