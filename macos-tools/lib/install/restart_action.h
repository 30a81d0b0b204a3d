#pragma once

#include <string>

namespace mactools {

class FlatPackage;

// What `installer -query RestartAction` answers for a package: the strongest of what its
// components' PackageInfo (postinstall-action "logout", "restart", "shutdown") and its
// Distribution's pkg-refs (onConclusion) ask for once installed: "None",
// "RecommendLogout", "RequireLogout", "RecommendRestart", "RequireRestart" or
// "RequireShutdown", weakest first. Every component counts, whichever choices would
// install it. Throws FormatError for an onConclusion or postinstall-action that is
// none of these.
std::string restart_action(const FlatPackage& package);

} // namespace mactools
