#include "install_plan.h"

#include "format_error.h"
#include "install_checks.h"
#include "installer_javascript.h"
#include "receipts_folder.h"
#include "target_receipts.h"

#include <functional>
#include <map>
#include <memory>

namespace mactools {

namespace {

// What the Distribution's scripts may write to the install log in all (system.log). The
// engine cuts each line short; this holds a loop of lines, which would fill the disk.
constexpr std::size_t kMaxScriptLogBytes = 1u << 20;

// system.log's lines as install-log lines, up to kMaxScriptLogBytes; past that, one line
// says the rest was left out.
std::function<void(const std::string&)> script_log(InstallLog& log)
{
    return [&log, written = std::size_t{0}](const std::string& line) mutable {
        if (written > kMaxScriptLogBytes)
            return;
        written += line.size();
        if (written > kMaxScriptLogBytes) {
            log.line("JS: the scripts wrote more than " + std::to_string(kMaxScriptLogBytes >> 20)
                     + " MiB to the log; their further lines are left out");
            return;
        }
        log.line("JS: " + line);
    };
}

// A package without a Distribution installs every component that has a PackageInfo,
// in archive order: one choice per component, named by its identifier.
Distribution distribution_of_components(const FlatPackage& package, std::map<std::string, const Component*>& by_ref)
{
    Distribution distribution;
    for (const auto& component : package.components()) {
        if (!component.package_info)
            continue;
        const PackageInfo info = package.read_package_info(component);
        std::string id = info.identifier;
        for (int n = 2; by_ref.count(id); ++n) // two components with one identifier stay two
            id = info.identifier + "#" + std::to_string(n);
        DistributionPackageRef ref;
        ref.id = id;
        ref.version = info.version;
        ref.package_identifier = info.identifier;
        ref.install_kbytes = info.install_kbytes;
        ref.reference = "#" + component.folder;
        distribution.package_refs.push_back(ref);
        DistributionChoice choice;
        choice.id = id;
        choice.title = info.identifier;
        choice.package_refs.push_back(id);
        distribution.choices.push_back(choice);
        by_ref[id] = &component;
    }
    return distribution;
}

// The components the references name, versions taken from PackageInfo where the
// Distribution states none. A reference outside the archive maps to nothing.
std::map<std::string, const Component*> components_of_references(const FlatPackage& package, Distribution& distribution)
{
    std::map<std::string, const Component*> by_ref;
    std::multimap<std::string, const Component*> by_folder; // those with a PackageInfo, in archive order
    for (const auto& component : package.components())
        if (component.package_info)
            by_folder.emplace(component.folder, &component);
    for (auto& ref : distribution.package_refs) {
        if (ref.reference.size() < 2 || ref.reference.front() != '#')
            continue;
        const auto [first, last] = by_folder.equal_range(component_folder_of(ref));
        for (auto found = first; found != last; ++found) {
            by_ref[ref.id] = found->second;
            if (ref.version.empty())
                ref.version = package.read_package_info(*found->second).version;
        }
    }
    return by_ref;
}

bool has_scripts(const Distribution& distribution)
{
    return !distribution.script.empty() || !distribution.installation_check.empty()
        || !distribution.volume_check.empty() || has_choice_expressions(distribution);
}

} // namespace

std::string package_title(const FlatPackage& package)
{
    const std::optional<Distribution> distribution = read_localized_distribution(package);
    return distribution ? distribution->title : std::string();
}

InstallPlan plan_install(const FlatPackage& package, const InstallRequest& request, InstallLog& log)
{
    InstallPlan plan;
    std::map<std::string, const Component*> by_ref;
    if (auto read = read_localized_distribution(package)) {
        plan.distribution = std::move(*read);
        plan.title = plan.distribution.title;
        plan.has_distribution = true;
        by_ref = components_of_references(package, plan.distribution);
    } else {
        plan.distribution = distribution_of_components(package, by_ref);
    }

    const InstallOptions& options = request.options;
    const ReceiptsFolder receipts = request.receipts->open(false);
    const auto receipt = [&receipts](const std::string& identifier) { return load_receipt(receipts, identifier); };
    const InstalledVersion installed = [&receipt](const std::string& identifier) -> std::optional<std::string> {
        if (const auto found = receipt(identifier))
            return found->version;
        return std::nullopt;
    };

    std::unique_ptr<InstallerJavaScript> js;
    if (has_scripts(plan.distribution)) {
        ScriptHost host;
        host.target = request.target_real;
        host.receipt = receipt;
        host.log = script_log(log);
        host.time_budget = options.script_time_budget;
        host.engine_program = options.script_engine_program;
        js = std::make_unique<InstallerJavaScript>(plan.distribution.script, std::move(host));
    }
    if (options.choices_report == InstallOptions::ChoicesReport::none)
        check_distribution_requirements(plan.distribution, js.get(), request.target_real, log);
    plan.selection = select_choices(plan.distribution, js.get(), installed, options.choice_changes);

    for (const auto& id : plan.selection.package_refs) {
        const auto found = by_ref.find(id);
        if (found == by_ref.end()) {
            const DistributionPackageRef* ref = plan.distribution.package_ref(id);
            throw FormatError("the package \"" + id + "\" is chosen for install, but "
                              + (ref && !ref->reference.empty() ? "its reference \"" + ref->reference + "\" names"
                                                                : std::string("it has"))
                              + " no component of this product archive");
        }
        plan.components.push_back(found->second);
    }
    for (const auto& id : plan.selection.package_refs)
        log.line("Chosen for install: " + id);
    return plan;
}

} // namespace mactools
