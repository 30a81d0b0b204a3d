#pragma once

#include <functional>
#include <string>

namespace mactools {

// Finds installs in `target_root`'s private folder that a killed installer left
// behind and settles each: staging → its sandbox is removed (rolled back); placing
// → the rest of the sandbox is placed (repaired), then removed; placed → its
// leftovers are removed. Says what it did through `report`, one line each.
// Installs still running (their lock is held) are left alone.
void recover_interrupted_installs(int target_fd, const std::string& target_root,
                                  const std::function<void(const std::string&)>& report);

} // namespace mactools
