#pragma once

#include "install_journal.h"
#include "posix_file.h"
#include "staged_tree_placer.h"

#include <string>
#include <vector>

namespace mactools {

// The installer's private folder below a target, shared by the installs running in it
// (install_sandbox) and by the recovery of those that were killed (install_recovery): each
// install has a work folder <name>, a lock <name>.lock and a journal <name>.journal there, and
// its payload in <name>/payload or, on another file system, in <name>.payload.
inline const std::string kJournalSuffix = ".journal";
inline const std::string kLockSuffix = ".lock";
inline const std::string kPayloadSuffix = ".payload";

// The private folder (mode 0700) below a target, and below the top of any other file
// system inside it that an install goes to.
constexpr const char* kInstallerPrivateFolder = ".cratemoor-installer";

// What the sandbox and the recovery share of the private folder's handling.
namespace private_folder {

// Opens (making it if missing) the private folder inside `parent_fd`: it must be a
// real folder that this user owns, and is kept at mode 0700.
UniqueFd open_private_folder(int parent_fd, const std::string& parent_path);

// `root` followed by `components`, for messages and journals.
std::string path_below(const std::string& root, const std::vector<std::string>& components);

// Removes the folder at `components` below the target if it is there; every folder
// on the way must be a real folder, never a link, and the removal goes through
// descriptors (remove_tree_at).
void remove_folder_below(int target_fd, const std::string& target_path, const std::vector<std::string>& components);

bool ends_with(const std::string& text, const std::string& suffix);

void unlink_if_there(int dir_fd, const std::string& name);

// Where the journal says the payload goes.
PlacementTarget placement_target(const UniqueFd& target_fd, const std::string& target_path,
                                 const InstallJournal& journal);

} // namespace private_folder

} // namespace mactools
