#include "install_workflow.h"

#include "component_installer.h"
#include "dir_fd_walk.h"
#include "flat_package.h"
#include "install_checks.h"
#include "install_plan.h"
#include "install_recovery.h"
#include "install_sandbox.h"
#include "package_info.h"
#include "receipts_folder.h"
#include "restart_action.h"
#include "safe_path.h"
#include "target_receipts.h"

#include <climits>
#include <optional>
#include <unistd.h>
#include <utility>
#include <vector>

namespace mactools {

namespace {

std::string absolute(const std::string& path)
{
    if (!path.empty() && path.front() == '/')
        return path;
    char cwd[PATH_MAX];
    return ::getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : path;
}

// The resolved path of the folder held open as `fd` (opened from `given`).
std::string path_of_folder(int fd, const std::string& given)
{
    try {
        return real_path("/proc/self/fd/" + std::to_string(fd));
    } catch (const std::exception&) {
        return real_path(given); // no /proc: as the folder's path resolves now
    }
}

// -showChoicesXML, -showChoiceChangesXML, -query RestartAction: the choices as settled for
// this target, or what they choose. Nothing is written: not even what a killed installer
// left is settled.
void show_choices(const FlatPackage& flat, const InstallRequest& request, InstallLog& log)
{
    using Report = InstallOptions::ChoicesReport;
    const InstallPlan plan = plan_install(flat, request, log);
    const Report report = request.options.choices_report;
    if (report == Report::restart_action) {
        request.print(restart_action(flat, plan.distribution, plan.selection.package_refs, plan.components));
        return;
    }
    plist::Value shown;
    if (report == Report::restart_action_plist) {
        shown = plist::Value::new_dict();
        shown.set("RestartAction",
                  plist::Value::string(
                      restart_action(flat, plan.distribution, plan.selection.package_refs, plan.components)));
    } else {
        shown = report == Report::choice_changes
            ? choice_changes_plist(plan.distribution, plan.selection)
            : choices_plist(plan.distribution, plan.selection, request.package_path);
    }
    std::string xml = plist::write_xml(shown);
    while (!xml.empty() && xml.back() == '\n')
        xml.pop_back();
    request.print(xml);
}

// The plan's components, each with its PackageInfo (read once).
struct ChosenComponents {
    std::vector<std::pair<const Component*, PackageInfo>> components; // install order
    bool upgrade = false; // one of them has a receipt on the target already
};

// Reads the PackageInfo of each component the plan chose, and checks its identifier and
// version before any component is installed.
ChosenComponents chosen_components(const FlatPackage& flat, const InstallPlan& plan, const InstallRequest& request)
{
    ChosenComponents chosen;
    for (const auto* component : plan.components) {
        PackageInfo info = flat.read_package_info(*component);
        check_component_identity(info);
        chosen.upgrade = chosen.upgrade || load_receipt(request.receipts->open(false), info.identifier);
        chosen.components.emplace_back(component, std::move(info));
    }
    return chosen;
}

// Settles what a killed installer left, plans the install and installs the chosen
// components. Returns the exit status.
int install_components(const FlatPackage& flat, const InstallRequest& request, InstallLog& log,
                       const std::function<int(const std::string&)>& fail)
{
    const std::string& target = request.options.target;
    // Whatever a killed installer left in this target is settled before anything else.
    recover_interrupted_installs(request.target_fd, request.target_real, [&](const std::string& line) {
        request.print("installer: " + line);
        log.line(line);
    });
    const InstallPlan plan = plan_install(flat, request, log);
    if (const std::string refusal = empty_plan_refusal(plan, request.options); !refusal.empty())
        return fail(refusal);
    const ChosenComponents chosen = chosen_components(flat, plan, request);
    const bool upgrade = chosen.upgrade;
    const std::string verb = upgrade ? "Upgrading" : "Installing";
    request.print("installer: Package name is " + plan.title);
    request.print("installer: " + verb + " at base path " + target);
    log.line(verb + " at base path " + target);
    for (const auto& [component, info] : chosen.components)
        install_component(flat, *component, info, request, log);
    const std::string done = std::string("The ") + (upgrade ? "upgrade" : "install") + " was successful.";
    request.print("installer: " + done);
    log.line(done);
    return 0;
}

} // namespace

int install_package(const InstallOptions& options, InstallLog& log,
                    const std::function<void(const std::string&)>& print)
{
    const auto fail = [&](const std::string& message) {
        print("installer: Error - " + message);
        log.line("Error - " + message);
        return 1;
    };
    if (const std::string refusal = paths_refusal(options); !refusal.empty())
        return fail(refusal);

    // The target is opened once; its path is that descriptor's.
    const UniqueFd target_fd = open_folder(options.target);
    const std::string target_real = path_of_folder(target_fd.get(), options.target);
    TargetReceipts receipts(target_fd.get(), target_real, options.chosen_receipts_dir);
    const InstallRequest request{options, absolute(options.package), target_real, print, target_fd.get(), &receipts};
    log.line("Install of \"" + request.package_path + "\" onto \"" + options.target + "\" requested");
    try {
        // The package is opened and its TOC read once: the signature is checked against
        // that TOC, and every member installed is read through the same descriptor and
        // held to that TOC's checksums, however the file is changed meanwhile.
        std::optional<FlatPackage> flat;
        try {
            flat.emplace(request.package_path);
        } catch (const xar::TocChecksumMismatch&) {
        }
        bool untrusted = false;
        if (const std::string refusal = signature_refusal(request, flat ? &*flat : nullptr, log, untrusted);
            !refusal.empty())
            return fail(refusal);
        if (options.choices_report != InstallOptions::ChoicesReport::none) {
            show_choices(*flat, request, log);
            return 0;
        }
        if (untrusted && !options.allow_untrusted) {
            // The package's name comes first, as when it installs; nothing is settled or written.
            print("installer: Package name is " + package_title(*flat));
            print(std::string("installer: ") + kUntrustedRefusal);
            log.line(std::string("Error - ") + kUntrustedRefusal);
            return 1;
        }
        if (untrusted)
            log.line("The signing certificate is not trusted; installing as -allowUntrusted asks");
        return install_components(*flat, request, log, fail);
    } catch (const ScriptFailed& e) {
        const std::string message = std::string("The install failed. (The Installer encountered an error that caused "
                                                "the installation to fail. Contact the software manufacturer for "
                                                "assistance. ")
            + e.what() + ")";
        print("installer: " + message);
        log.line(message);
        return 1;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

} // namespace mactools
