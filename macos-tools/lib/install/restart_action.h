#pragma once

#include <string>
#include <vector>

namespace mactools {

class FlatPackage;
struct Component;
struct Distribution;

// What `installer -query RestartAction` answers for a package: the strongest of what its
// components' PackageInfo (postinstall-action "logout", "restart", "shutdown") and its
// Distribution's pkg-refs (onConclusion) ask for once installed: "None",
// "RecommendLogout", "RequireLogout", "RecommendRestart", "RequireRestart" or
// "RequireShutdown", weakest first. Every component counts, whichever choices would
// install it. Throws FormatError for an onConclusion or postinstall-action that is
// none of these.
std::string restart_action(const FlatPackage& package);

// The same for what an install of the package chose: the pkg-refs `chosen_refs` of its
// Distribution and its `components`.
std::string restart_action(const FlatPackage& package, const Distribution& distribution,
                           const std::vector<std::string>& chosen_refs,
                           const std::vector<const Component*>& components);

} // namespace mactools
