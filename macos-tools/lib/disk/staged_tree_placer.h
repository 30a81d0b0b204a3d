#pragma once

#include <functional>
#include <string>
#include <vector>

namespace mactools {

struct PlaceOptions {
    // Merged folders take the staged folder's owner (only root can).
    bool set_owners = false;
    // Merged folders that existed before take the staged folder's mode.
    bool overwrite_directory_permissions = true;
    // Called after each rename into the destination.
    std::function<void()> after_rename;
};

// Where a staged tree goes: the target root (the only place links in the
// destination may lead) and the destination's components below it.
struct PlacementTarget {
    int target_fd = -1;
    std::string target_path; // resolved
    std::vector<std::string> destination; // below the target root, without links
    // The destination already held open (it is then never looked up by `destination`),
    // and whether it takes the staged root's owner, mode and times as a merged folder does.
    int destination_fd = -1;
    bool destination_takes_metadata = false;
    // Whether a link that was in the destination may be followed to a folder inside the
    // target; when not, a link where a folder goes is replaced by the folder.
    bool follow_links = true;
};

// Checks, without changing anything, that every entry of the staged folder can be
// placed: throws FormatError naming the first one that cannot (a folder in the
// destination where a non-folder goes, a link there that leads outside the target
// where a folder goes).
void check_staged_tree(int staged_fd, const std::string& staged_path, const PlacementTarget& target);

// Moves the entries of the staged folder into the destination through descriptors:
// a name the destination does not have is renamed whole; an existing folder is
// opened (O_NOFOLLOW) below the folder holding it, merged child by child while it is
// held open, and then takes the staged folder's owner (when set_owners), mode (when
// overwrite_directory_permissions) and times on that same descriptor; an existing file
// or link is replaced by the rename; a link that was in the destination is followed
// only to a folder inside the target, and only when follow_links (a dangling one is
// replaced). The destination folder itself keeps its mode, owner and times unless
// destination_takes_metadata. Entries already moved are gone from the
// staged folder, so an interrupted placing can be finished by calling this again.
void place_staged_tree(int staged_fd, const std::string& staged_path, const PlacementTarget& target,
                       const PlaceOptions& options);

} // namespace mactools
