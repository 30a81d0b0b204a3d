#pragma once

// The steps of a tree scan (tree_scan.h) that its serial and its parallel forms share.

#include "tree_listing.h"
#include "tree_scan.h"

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace mactools {

// An item of a folder as the scan examined it.
struct ScannedChild {
    std::string name;
    struct stat st;
    std::string link_target;
};

// The items of the folder at `absolute` (`relative` in the tree, `depth` levels below its
// top), sorted by name bytes, those the options leave out left out. `examined` is what the
// scan found at that path: a folder opened there that is another (a link or a folder swapped
// in for it since, here or above it) is an IoError, so that what is listed is what is below
// the folder examined. Throws IoError.
std::vector<ScannedChild> examine_folder(const std::string& relative, const std::string& absolute,
                                         const struct stat& examined, const TreeScanOptions& options, int depth);

// Lists what the folder (as examine_folder takes it) holds below the item at `parent` of
// `items`, each folder followed by what it holds, depth first.
void scan_directory(const std::string& relative, const std::string& absolute, const struct stat& examined,
                    const TreeScanOptions& options, TreeListing& items, std::uint32_t parent, int depth);

// The same listing of what the top folder `root` (examined as `examined`) holds, its subtrees
// scanned on `options.threads` threads and put in the same order.
void scan_directory_in_parallel(const std::string& root, const struct stat& examined, const TreeScanOptions& options,
                                TreeListing& items, std::uint32_t parent);

} // namespace mactools
