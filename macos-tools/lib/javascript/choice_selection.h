#pragma once

#include "distribution.h"
#include "plist.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mactools {

class InstallerJavaScript;

// One change of -applyChoiceChangesXML: set `attribute` ("selected", "enabled" or
// "visible") of a choice.
struct ChoiceChange {
    std::string choice;
    std::string attribute;
    bool setting = true;
};

// Reads a choice changes file: a property list array of dictionaries with
// choiceIdentifier, choiceAttribute and attributeSetting (0/1 or a boolean). A bare
// string in the array is the older form and toggles that choice's selection. A "selected"
// of -1 (the mixed state choice_changes_plist prints) changes nothing. Throws
// FormatError naming the entry that is neither.
std::vector<ChoiceChange> parse_choice_changes(const std::uint8_t* data, std::size_t size);

struct ChoiceState {
    bool selected = true;
    bool enabled = true;
    bool visible = true;
    std::string upgrade_action = "clean";
};

// The choices once their scripts and the caller's changes are settled, and the
// package references to install in choices-outline order.
struct ChoiceSelection {
    std::map<std::string, ChoiceState> states; // by choice id
    std::vector<std::string> package_refs; // ids, each once, at its first place in the outline
};

// The version of a package installed on the target, by receipt identifier.
using InstalledVersion = std::function<std::optional<std::string>(const std::string& identifier)>;

// packageUpgradeAction of a choice: "clean" when none of its packages is installed,
// "installed" when all are at their version, "upgrade"/"downgrade" when all installed
// ones are older/newer, "mixed" otherwise.
std::string package_upgrade_action(const Distribution& distribution, const DistributionChoice& choice,
                                   const InstalledVersion& installed);

// Settles the choices: every choice starts selected, enabled and visible; its
// start_selected/start_enabled/start_visible expressions run once (document order),
// then `changes` are applied (an unknown choice id throws FormatError), then the
// selected/enabled/visible expressions run until nothing changes (at most a few
// rounds) — an attribute the caller changed keeps the caller's setting. `js` may be
// null only when the Distribution holds no expression. The install list walks the
// outline depth first; a line below a deselected choice is not installed. Without an
// outline every choice is a line of its own, in document order; without choices every
// package reference is installed in document order.
ChoiceSelection select_choices(const Distribution& distribution, InstallerJavaScript* js,
                               const InstalledVersion& installed, const std::vector<ChoiceChange>& changes);

// Whether any choice attribute of the Distribution is an expression to evaluate.
bool has_choice_expressions(const Distribution& distribution);

// The identifier of the item that holds the choices outline in what -showChoicesXML
// prints: this, then the Distribution's title.
constexpr const char* kRootChoicePrefix = "__ROOT_CHOICE_IDENT_";

// What -showChoicesXML prints: an array of one item, kRootChoicePrefix + title, whose
// childItems are the outline's lines, each nested in its parent's childItems. Every item
// has childItems, choiceDescription, choiceIdentifier, choiceIsEnabled (boolean),
// choiceIsSelected (1, 0, or -1 when only some of the lines below it are selected),
// choiceIsVisible (boolean), choiceSizeInKilobytes (the installKBytes of its own
// packages) and pathsOfActivePackagesInChoice: its own packages as
// "file://localhost<package_path, percent-encoded>#name.pkg". A choice and its packages
// are one item. Throws FormatError once the items would make more than 32 MiB of text.
plist::Value choices_plist(const Distribution& distribution, const ChoiceSelection& selection,
                           const std::string& package_path);

// What -showChoiceChangesXML prints: a choice changes file (parse_choice_changes) that sets
// every choice of the outline as it is settled for this target, depth first, each choice
// once: its "visible" and "enabled" (booleans), then "selected" (1, 0, or -1 when only
// some of the lines below it are selected), each a dictionary of attributeSetting,
// choiceAttribute and choiceIdentifier.
plist::Value choice_changes_plist(const Distribution& distribution, const ChoiceSelection& selection);

} // namespace mactools
