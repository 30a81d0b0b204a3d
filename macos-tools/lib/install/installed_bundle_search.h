#pragma once

#include "receipts_folder.h"
#include "resource_budget.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace mactools {

// How far one search may go on a target it does not trust: the installer runs as root
// over volumes and receipts anyone may have filled.
struct BundleSearchLimits {
    // Info.plist files read, over the whole search.
    std::size_t bundles_examined = 4096;
    // Names listed in folders, over the whole search.
    std::size_t names_listed = 200'000;
    // Receipts whose Bom is read.
    std::size_t receipts_read = 10'000;
    // One bundle's Info.plist; a bigger one is passed over.
    std::uint64_t info_plist_bytes = 1 * kMiB;
    // One receipt's Bom; a bigger one is passed over.
    std::uint64_t receipt_bom_bytes = 64 * kMiB;
    // All receipts' Boms together.
    std::uint64_t receipt_bom_total = 256 * kMiB;
};

// Where the search looks, below the target volume.
struct BundleSearchPlaces {
    // Opens the receipts folder whose Boms are searched (an invalid descriptor when there is
    // none); unset: no receipts are searched.
    std::function<ReceiptsFolder()> receipts;
    // Folders below the volume looked through as Applications is, in this order, after
    // the standard ones (the installer's tests name scratch folders here).
    std::vector<std::string> extra_folders;
};

// Installed bundles on a target volume, found by their CFBundleIdentifier. The places, in
// the order they are searched:
// 1. the bundle folders listed in the receipts' Boms (below each receipt's install prefix);
// 2. Applications, then Users/<name>/Applications and Users/<name>/Desktop for each user
//    (names in byte order), then the extra folders: the bundles in each folder and in each of
//    its subfolders that is not a bundle itself.
// Every folder on the way is opened from the volume's descriptor, the one the install
// holds, one component at a time and never through a link (openat2 with
// RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH where the kernel has it, O_NOFOLLOW where not):
// the volume's path is never looked up again, a bundle reached through a symbolic link, or
// that is one, is never found, so a location found is a real folder inside the volume even
// when its owner swaps folders (or the volume itself) for links while the search runs. An Info.plist that is not a
// regular file, too big, or not a property list with a string CFBundleIdentifier is passed over.
class InstalledBundleSearch {
public:
    // `volume_fd` is the volume held open (duplicated); `volume` its path, for messages.
    InstalledBundleSearch(int volume_fd, std::string volume, BundleSearchPlaces places,
                          const BundleSearchLimits& limits = BundleSearchLimits());

    // Paths below the volume (components, without links) of each installed bundle whose
    // identifier is one of `ids`: the first one found of each, in the order above. Ids
    // that are not installed are absent from the map. A search that reaches one of the
    // limits stops there, keeps what it found and reports the limit through `note`.
    std::map<std::string, std::vector<std::string>> find(const std::vector<std::string>& ids,
                                                         const std::function<void(const std::string&)>& note);

private:
    UniqueFd volume_fd_;
    std::string volume_;
    BundleSearchPlaces places_;
    BundleSearchLimits limits_;
};

// Whether a folder name is one of a bundle: .app, .bundle, .plugin, .framework, .appex and
// the other bundle extensions macOS knows.
bool has_bundle_extension(const std::string& name);

} // namespace mactools
