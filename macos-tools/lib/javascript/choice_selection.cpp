#include "choice_selection.h"

#include "format_error.h"
#include "installer_javascript.h"
#include "installer_system_facts.h"

#include <QString>
#include <QUrl>

#include <set>

namespace mactools {

namespace {

// The outline as installed: the Distribution's, or one line per choice.
std::vector<OutlineLine> effective_outline(const Distribution& distribution)
{
    if (distribution.has_outline)
        return distribution.outline;
    std::vector<OutlineLine> lines;
    for (const auto& choice : distribution.choices)
        lines.push_back({choice.id, {}});
    return lines;
}

const DistributionChoice& outline_choice(const Distribution& distribution, const std::string& id)
{
    const DistributionChoice* choice = distribution.choice(id);
    if (!choice)
        throw FormatError("Distribution: the choices outline names the choice \"" + id
                          + "\", which the Distribution does not define");
    return *choice;
}

bool setting_of(const plist::Value& value, const std::string& where)
{
    if (value.kind == plist::Value::Kind::Boolean)
        return value.boolean;
    if (value.kind == plist::Value::Kind::Integer && (value.integer == 0 || value.integer == 1))
        return value.integer == 1;
    throw FormatError(where + ": attributeSetting must be 0, 1, true or false");
}

ScriptChoice script_choice(const Distribution& distribution, const DistributionChoice& choice, const ChoiceState& state)
{
    ScriptChoice out;
    out.id = choice.id;
    out.title = choice.title;
    out.description = choice.description;
    out.selected = state.selected;
    out.enabled = state.enabled;
    out.visible = state.visible;
    out.upgrade_action = state.upgrade_action;
    for (const auto& id : choice.package_refs) {
        const DistributionPackageRef* ref = distribution.package_ref(id);
        out.packages.emplace_back(id, ref ? ref->version : std::string());
    }
    return out;
}

class ChoiceSettler {
public:
    ChoiceSettler(const Distribution& distribution, InstallerJavaScript* js) : distribution_(distribution), js_(js) { }

    ChoiceSelection& selection() { return selection_; }

    void publish(const DistributionChoice& choice)
    {
        if (js_)
            js_->set_choice(script_choice(distribution_, choice, selection_.states[choice.id]));
    }

    // Runs one attribute's expression when there is one; true when the state changed.
    bool evaluate(const DistributionChoice& choice, const std::string& expression, const char* attribute,
                  bool ChoiceState::*field)
    {
        if (expression.empty() || fixed_.count({choice.id, attribute}))
            return false;
        if (!js_)
            throw FormatError("Distribution: the choice \"" + choice.id
                              + "\" has an expression but no script engine is at hand");
        ChoiceState& state = selection_.states[choice.id];
        const bool value = js_->evaluate_condition(expression, choice.id, "choice " + choice.id + ", " + attribute);
        if (state.*field == value)
            return false;
        state.*field = value;
        publish(choice);
        return true;
    }

    void apply(const ChoiceChange& change)
    {
        const DistributionChoice* choice = distribution_.choice(change.choice);
        if (!choice)
            throw FormatError("the choice changes name the choice \"" + change.choice
                              + "\", which the package does not have");
        ChoiceState& state = selection_.states[choice->id];
        bool ChoiceState::*field = nullptr;
        if (change.attribute == "selected")
            field = &ChoiceState::selected;
        else if (change.attribute == "enabled")
            field = &ChoiceState::enabled;
        else if (change.attribute == "visible")
            field = &ChoiceState::visible;
        else if (change.attribute == "toggle") {
            state.selected = !state.selected;
            fixed_.insert({choice->id, "selected"});
            publish(*choice);
            return;
        } else
            throw FormatError("the choice changes set \"" + change.attribute + "\" of the choice \"" + change.choice
                              + "\"; only selected, enabled and visible can be set");
        state.*field = change.setting;
        fixed_.insert({choice->id, change.attribute});
        publish(*choice);
    }

private:
    const Distribution& distribution_;
    InstallerJavaScript* js_;
    ChoiceSelection selection_;
    std::set<std::pair<std::string, std::string>> fixed_;
};

void collect_packages(const Distribution& distribution, const std::vector<OutlineLine>& lines,
                      const ChoiceSelection& selection, std::set<std::string>& seen, std::vector<std::string>& out)
{
    for (const auto& line : lines) {
        const DistributionChoice& choice = outline_choice(distribution, line.choice);
        if (!selection.states.at(choice.id).selected)
            continue;
        for (const auto& id : choice.package_refs)
            if (seen.insert(id).second)
                out.push_back(id);
        collect_packages(distribution, line.children, selection, seen, out);
    }
}

// 1 when every package-holding line at and below `line` is selected, 0 when none, -1 when some.
int selection_mark(const Distribution& distribution, const OutlineLine& line, const ChoiceSelection& selection)
{
    const bool own = selection.states.at(line.choice).selected;
    if (line.children.empty() || !own)
        return own ? 1 : 0;
    int mark = 2; // nothing seen yet
    for (const auto& child : line.children) {
        const int child_mark = selection_mark(distribution, child, selection);
        mark = mark == 2 ? child_mark : (mark == child_mark ? mark : -1);
    }
    return mark == 2 ? 1 : mark;
}

plist::Value empty_array()
{
    plist::Value array;
    array.kind = plist::Value::Kind::Array;
    return array;
}

plist::Value choice_item(const std::string& id, const std::string& title, const std::string& description, bool enabled,
                         int selected, bool visible, std::uint64_t kilobytes, plist::Value children, plist::Value paths)
{
    plist::Value item = plist::Value::new_dict();
    item.set("childItems", std::move(children));
    item.set("choiceDescription", plist::Value::string(description));
    item.set("choiceIdentifier", plist::Value::string(id));
    item.set("choiceIsEnabled", plist::Value::boolean_value(enabled));
    item.set("choiceIsSelected", plist::Value::integer_value(selected));
    item.set("choiceIsVisible", plist::Value::boolean_value(visible));
    item.set("choiceSizeInKilobytes", plist::Value::integer_value(static_cast<std::int64_t>(kilobytes)));
    item.set("choiceTitle", plist::Value::string(title));
    item.set("pathsOfActivePackagesInChoice", std::move(paths));
    return item;
}

// The text -showChoicesXML may print: a small Distribution whose outline names a choice of
// many packages again and again would otherwise make gigabytes of it. A Mac-made product
// archive's choices take a few kilobytes.
constexpr std::size_t kMaxChoicesText = 32u << 20;

// Counts the text of the items as they are made, about as the property list will spell it,
// and the values that hold it.
class ChoicesTextBudget {
public:
    void spend(std::size_t bytes)
    {
        spent_ += bytes;
        if (spent_ > kMaxChoicesText)
            throw FormatError("the choices of this package make more than " + std::to_string(kMaxChoicesText >> 20)
                              + " MiB of -showChoicesXML output (its outline lists its choices and their packages "
                                "over and over); nothing is shown");
    }

private:
    std::size_t spent_ = 0;
};

// What one item takes beyond its strings: its keys, its numbers and their markup, and the
// values of its dictionary.
constexpr std::size_t kItemMarkup = 400 + 10 * sizeof(plist::Value);
// What one package path takes beyond its text: its markup and its value.
constexpr std::size_t kPathMarkup = 40 + sizeof(plist::Value);

// One outline line: its own packages (size and URLs), the lines nested in it as its
// childItems.
plist::Value line_plist(const Distribution& distribution, const OutlineLine& line, const ChoiceSelection& selection,
                        const std::string& package_url, ChoicesTextBudget& budget)
{
    const DistributionChoice& choice = outline_choice(distribution, line.choice);
    const ChoiceState& state = selection.states.at(choice.id);
    budget.spend(kItemMarkup + choice.id.size() + choice.title.size() + choice.description.size());
    plist::Value children = empty_array();
    for (const auto& child : line.children)
        children.array.push_back(line_plist(distribution, child, selection, package_url, budget));
    std::uint64_t kilobytes = 0;
    plist::Value paths = empty_array();
    for (const auto& id : choice.package_refs) {
        const DistributionPackageRef* ref = distribution.package_ref(id);
        if (ref == nullptr || ref->reference.empty())
            continue;
        kilobytes += ref->install_kbytes;
        budget.spend(package_url.size() + ref->reference.size() + kPathMarkup);
        paths.array.push_back(plist::Value::string(package_url + ref->reference));
    }
    return choice_item(choice.id, choice.title, choice.description, state.enabled,
                       selection_mark(distribution, line, selection), state.visible, kilobytes, std::move(children),
                       std::move(paths));
}

// One change of what -showChoiceChangesXML prints.
plist::Value choice_change(const std::string& id, const char* attribute, plist::Value setting)
{
    plist::Value change = plist::Value::new_dict();
    change.set("attributeSetting", std::move(setting));
    change.set("choiceAttribute", plist::Value::string(attribute));
    change.set("choiceIdentifier", plist::Value::string(id));
    return change;
}

// The changes setting each choice of `lines` (and the lines below them) as it stands,
// depth first, each choice once.
void append_choice_changes(const Distribution& distribution, const std::vector<OutlineLine>& lines,
                           const ChoiceSelection& selection, std::set<std::string>& seen, plist::Value& changes)
{
    for (const OutlineLine& line : lines) {
        const DistributionChoice& choice = outline_choice(distribution, line.choice);
        if (seen.insert(choice.id).second) {
            const ChoiceState& state = selection.states.at(choice.id);
            changes.array.push_back(choice_change(choice.id, "visible", plist::Value::boolean_value(state.visible)));
            changes.array.push_back(choice_change(choice.id, "enabled", plist::Value::boolean_value(state.enabled)));
            changes.array.push_back(choice_change(
                choice.id, "selected", plist::Value::integer_value(selection_mark(distribution, line, selection))));
        }
        append_choice_changes(distribution, line.children, selection, seen, changes);
    }
}

} // namespace

std::vector<ChoiceChange> parse_choice_changes(const std::uint8_t* data, std::size_t size)
{
    const plist::Value root = plist::parse(data, size);
    if (root.kind != plist::Value::Kind::Array)
        throw FormatError("the choice changes file holds no array of changes");
    std::vector<ChoiceChange> changes;
    for (std::size_t i = 0; i < root.array.size(); ++i) {
        const plist::Value& entry = root.array[i];
        const std::string where = "the choice changes file, entry " + std::to_string(i + 1);
        if (entry.kind == plist::Value::Kind::String) {
            changes.push_back({entry.text, "toggle", true});
            continue;
        }
        const plist::Value* id = entry.get("choiceIdentifier");
        const plist::Value* attribute = entry.get("choiceAttribute");
        const plist::Value* setting = entry.get("attributeSetting");
        if (!id || id->kind != plist::Value::Kind::String || !attribute || attribute->kind != plist::Value::Kind::String
            || !setting)
            throw FormatError(where + ": needs choiceIdentifier, choiceAttribute and attributeSetting");
        // -1 is the mixed state -showChoiceChangesXML prints for a line only some of whose
        // lines are selected: it follows from those lines, so handed back it changes nothing.
        if (attribute->text == "selected" && setting->kind == plist::Value::Kind::Integer && setting->integer == -1)
            continue;
        changes.push_back({id->text, attribute->text, setting_of(*setting, where)});
    }
    return changes;
}

std::string package_upgrade_action(const Distribution& distribution, const DistributionChoice& choice,
                                   const InstalledVersion& installed)
{
    std::set<std::string> kinds;
    for (const auto& id : choice.package_refs) {
        const DistributionPackageRef* ref = distribution.package_ref(id);
        const auto version = installed(ref ? ref->receipt_identifier() : id);
        if (!version) {
            kinds.insert("clean");
            continue;
        }
        const int order = compare_versions(ref ? ref->version : std::string(), *version);
        kinds.insert(order == 0 ? "installed" : (order > 0 ? "upgrade" : "downgrade"));
    }
    if (kinds.empty())
        return "clean";
    return kinds.size() == 1 ? *kinds.begin() : "mixed";
}

bool has_choice_expressions(const Distribution& distribution)
{
    for (const auto& c : distribution.choices)
        if (!c.start_selected.empty() || !c.start_enabled.empty() || !c.start_visible.empty() || !c.selected.empty()
            || !c.enabled.empty() || !c.visible.empty())
            return true;
    return false;
}

ChoiceSelection select_choices(const Distribution& distribution, InstallerJavaScript* js,
                               const InstalledVersion& installed, const std::vector<ChoiceChange>& changes)
{
    ChoiceSettler settler(distribution, js);
    ChoiceSelection& selection = settler.selection();
    for (const auto& choice : distribution.choices) {
        selection.states[choice.id].upgrade_action = package_upgrade_action(distribution, choice, installed);
        settler.publish(choice);
    }
    for (const auto& choice : distribution.choices) {
        settler.evaluate(choice, choice.start_selected, "start_selected", &ChoiceState::selected);
        settler.evaluate(choice, choice.start_enabled, "start_enabled", &ChoiceState::enabled);
        settler.evaluate(choice, choice.start_visible, "start_visible", &ChoiceState::visible);
    }
    for (const auto& change : changes)
        settler.apply(change);
    // Expressions may read each other's results through `choices`; a few rounds settle
    // any sensible Distribution, and a cycle that never settles keeps its last round.
    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds; ++round) {
        bool changed = false;
        for (const auto& choice : distribution.choices) {
            changed |= settler.evaluate(choice, choice.selected, "selected", &ChoiceState::selected);
            changed |= settler.evaluate(choice, choice.enabled, "enabled", &ChoiceState::enabled);
            changed |= settler.evaluate(choice, choice.visible, "visible", &ChoiceState::visible);
        }
        if (!changed)
            break;
    }
    std::set<std::string> seen;
    if (distribution.choices.empty()) {
        for (const auto& ref : distribution.package_refs)
            if (!ref.reference.empty() && seen.insert(ref.id).second)
                selection.package_refs.push_back(ref.id);
    } else {
        collect_packages(distribution, effective_outline(distribution), selection, seen, selection.package_refs);
    }
    return std::move(selection);
}

plist::Value choices_plist(const Distribution& distribution, const ChoiceSelection& selection,
                           const std::string& package_path)
{
    // The package as a file URL on this host; each package's "#name.pkg" follows it.
    const std::string package_url
        = "file://localhost" + QUrl::toPercentEncoding(QString::fromStdString(package_path), "/").toStdString();
    plist::Value lines = empty_array();
    ChoicesTextBudget budget;
    int mark = 2; // nothing seen yet
    for (const auto& line : effective_outline(distribution)) {
        lines.array.push_back(line_plist(distribution, line, selection, package_url, budget));
        const int line_mark = static_cast<int>(lines.array.back().get("choiceIsSelected")->integer);
        mark = mark == 2 ? line_mark : (mark == line_mark ? mark : -1);
    }
    plist::Value root = empty_array();
    root.array.push_back(choice_item(kRootChoicePrefix + distribution.title, distribution.title, {}, true,
                                     mark == 2 ? 1 : mark, true, 0, std::move(lines), empty_array()));
    return root;
}

plist::Value choice_changes_plist(const Distribution& distribution, const ChoiceSelection& selection)
{
    plist::Value changes = empty_array();
    std::set<std::string> seen;
    append_choice_changes(distribution, effective_outline(distribution), selection, seen, changes);
    return changes;
}

} // namespace mactools
