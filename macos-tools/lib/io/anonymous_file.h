#pragma once

#include "posix_file.h"

#include <string>

namespace mactools {

// A new file in the folder open as `dir_fd` (`folder` names it in messages) that has no
// name (O_TMPFILE; where the file system cannot do that, a name nobody could predict,
// removed at once), readable and writable by this user only: scratch room that vanishes
// with its descriptor, whatever happens to the process. Throws IoError naming the folder.
UniqueFd anonymous_file_at(int dir_fd, const std::string& folder);

// The same in the folder at `folder`.
UniqueFd anonymous_file_in(const std::string& folder);

} // namespace mactools
