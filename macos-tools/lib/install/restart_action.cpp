#include "restart_action.h"

#include "distribution.h"
#include "flat_package.h"
#include "format_error.h"
#include "package_info.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <optional>

namespace mactools {

namespace {

// The actions, weakest first.
constexpr std::array<const char*, 6> kActions
    = {"None", "RecommendLogout", "RequireLogout", "RecommendRestart", "RequireRestart", "RequireShutdown"};

bool same_letters(const std::string& a, const char* b)
{
    const std::string other = b;
    return a.size() == other.size() && std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// An onConclusion as Distributions spell it ("none", "RequireRestart"), by its weight.
std::size_t conclusion_weight(const std::string& on_conclusion, const std::string& id)
{
    if (on_conclusion.empty())
        return 0;
    for (std::size_t i = 0; i < kActions.size(); ++i)
        if (same_letters(on_conclusion, kActions[i]))
            return i;
    throw FormatError("Distribution: the pkg-ref \"" + id + "\" has onConclusion=\"" + on_conclusion
                      + "\", which is none of None, RecommendLogout, RequireLogout, RecommendRestart, "
                        "RequireRestart, RequireShutdown");
}

// A PackageInfo's postinstall-action, by the weight of the action it asks for.
std::size_t postinstall_weight(const PackageInfo& info)
{
    const std::string& action = info.postinstall_action;
    if (action.empty() || action == "none")
        return 0;
    if (action == "logout")
        return 2;
    if (action == "restart")
        return 4;
    if (action == "shutdown")
        return 5;
    throw FormatError("the PackageInfo of \"" + info.identifier + "\" has postinstall-action=\"" + action
                      + "\", which is none of none, logout, restart, shutdown");
}

} // namespace

std::string restart_action(const FlatPackage& package)
{
    std::vector<std::string> refs;
    Distribution none;
    const std::optional<Distribution> distribution = read_distribution(package);
    if (distribution)
        for (const DistributionPackageRef& ref : distribution->package_refs)
            refs.push_back(ref.id);
    std::vector<const Component*> components;
    for (const Component& component : package.components())
        components.push_back(&component);
    return restart_action(package, distribution ? *distribution : none, refs, components);
}

std::string restart_action(const FlatPackage& package, const Distribution& distribution,
                           const std::vector<std::string>& chosen_refs, const std::vector<const Component*>& components)
{
    std::size_t strongest = 0;
    for (const std::string& id : chosen_refs)
        if (const DistributionPackageRef* ref = distribution.package_ref(id))
            strongest = std::max(strongest, conclusion_weight(ref->on_conclusion, ref->id));
    for (const Component* component : components)
        if (component->package_info)
            strongest = std::max(strongest, postinstall_weight(package.read_package_info(*component)));
    return kActions[strongest];
}

} // namespace mactools
