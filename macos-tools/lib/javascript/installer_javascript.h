#pragma once

#include "format_error.h"
#include "receipts.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mactools {

// A Distribution's JavaScript failed, called something this installer does not
// provide, or ran past its budget. The message says which and where.
class InstallerScriptError : public FormatError {
public:
    using FormatError::FormatError;
};

// What the scripts may learn about the target and where their log lines go.
struct ScriptHost {
    std::string target; // the target folder, resolved: my.target.mountpoint
    std::function<std::optional<Receipt>(const std::string& identifier)> receipt; // my.target.receiptForIdentifier
    std::function<void(const std::string&)> log; // system.log
    // The time all of the scripts together may run; past it the running one is stopped.
    std::chrono::milliseconds time_budget{10000};
    // How far the script engine may grow beyond what it holds once it has started.
    std::size_t memory_budget_bytes = 512u << 20;
    // The program that runs the scripts when started with kScriptEngineArgument alone (the
    // installer itself: "/proc/self/exe").
    std::string engine_program;
};

// The argument that starts the installer as the process a Distribution's JavaScript runs in
// (script_engine_child.h) rather than as the installer.
constexpr const char* kScriptEngineArgument = "--run-distribution-scripts";

// The state of a choice as the scripts see it in `choices.<id>` and `my.choice`.
struct ScriptChoice {
    std::string id;
    std::string title;
    std::string description;
    bool selected = true;
    bool enabled = true;
    bool visible = true;
    std::string upgrade_action; // packageUpgradeAction: clean, installed, upgrade, downgrade, mixed
    std::vector<std::pair<std::string, std::string>> packages; // identifier, version
};

// How an installation or volume check ended: `passed`, or the my.result the script left.
struct CheckOutcome {
    bool passed = true;
    std::string type; // "Fatal" (the default) or "Warning"
    std::string title;
    std::string message;
};

// A Distribution's JavaScript, run in a process of its own (ScriptEngineSession there, see
// script_engine_child.h) so that a hard limit holds whatever the engine does natively (a
// sort of millions of numbers, a string of gigabytes, a recursion that overflows its stack):
// the process gets a CPU-time limit before it starts and limits its own address space to
// what it holds plus the memory budget before the script's first line, and it is killed
// when the time budget is spent. Its end (a crash, a kill, a limit reached) is an
// InstallerScriptError saying so, raised before anything is installed. The calls are those of
// ScriptEngineSession; the receipts and the log are reached through the host in this process.
class InstallerJavaScript {
public:
    InstallerJavaScript(const std::string& script, ScriptHost host);
    ~InstallerJavaScript();
    InstallerJavaScript(const InstallerJavaScript&) = delete;
    InstallerJavaScript& operator=(const InstallerJavaScript&) = delete;

    // Sets `choices.<id>` (created on first use).
    void set_choice(const ScriptChoice& choice);

    // Evaluates a choice attribute's expression with `my.choice` set to that choice.
    // `what` names it in messages ("choice launchd, start_selected").
    bool evaluate_condition(const std::string& expression, const std::string& choice_id, const std::string& what);

    // Runs an installation-check or volume-check script ("InstallationCheck()").
    CheckOutcome run_check(const std::string& expression, const std::string& what);

private:
    struct Process;
    std::unique_ptr<Process> process_;
};

} // namespace mactools
