#pragma once

#include "choice_selection.h"

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace mactools {

class TargetReceipts;

// What the installer is asked to do, and what it takes from its caller's environment: the
// front end fills it once, and every stage of the install reads it from there.
struct InstallOptions {
    std::string package; // the -pkg path, as given
    std::string target; // the -target folder, as given
    bool verbose = false; // print the scripts' output as well as logging it
    // A receipts folder of the caller's own choice; empty: <target>/var/db/receipts.
    std::string chosen_receipts_dir;
    // See SandboxRequest::kill_after_renames.
    int kill_after_renames = 0;
    // Folders below the target where installed copies of relocatable bundles are also
    // looked for, after the standard places.
    std::vector<std::string> relocation_search_dirs;
    // The keychain folder whose trust anchors judge a signed package's chain; empty:
    // none. With `trust_system_certs` the system's certificate store judges it too.
    std::string keychain;
    bool trust_system_certs = false;
    // -allowUntrusted: install a package signed by a certificate that is not trusted
    // (or has expired) instead of refusing it.
    bool allow_untrusted = false;
    // LANG and LC_ALL of the caller (those set), passed on to the scripts when plain.
    std::vector<std::pair<std::string, std::string>> script_locale;
    // What the installer prints of the choices as settled for this target instead of
    // installing: nothing (it installs), -showChoicesXML's choices, -showChoiceChangesXML's
    // changes file, or -query RestartAction's answer for what they choose (a line, or with
    // -plist a property list).
    enum class ChoicesReport { none, choices, choice_changes, restart_action, restart_action_plist };
    ChoicesReport choices_report = ChoicesReport::none;
    // -applyChoiceChangesXML: changes applied to the choices before installing.
    std::vector<ChoiceChange> choice_changes;
    // The time the Distribution's JavaScript may run in all.
    std::chrono::milliseconds script_time_budget{10000};
    // The program the Distribution's JavaScript runs in (ScriptHost::engine_program).
    std::string script_engine_program;
};

// One run of the installer: the options, and what install_package (install_workflow.h)
// settles from them once for the plan and for each component.
struct InstallRequest {
    const InstallOptions& options;
    std::string package_path; // options.package, absolute
    std::string target_real; // options.target, resolved
    // Receives each line the installer prints on standard output.
    std::function<void(const std::string&)> print;
    // The target, opened once when it was resolved (target_real is that descriptor's path):
    // the sandbox, its recovery and the install location are reached from it, never by a
    // path its owner (or the owner of a folder above it) could re-point meanwhile.
    int target_fd = -1;
    // The target's receipts folder, reached from target_fd (or the caller's own folder,
    // resolved once) and held from its first use on.
    TargetReceipts* receipts = nullptr;
};

} // namespace mactools
