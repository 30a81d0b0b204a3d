// installer: installs a flat package into a target folder. The options are those of
// installer_command_line.cpp.
#include "choice_selection.h"
#include "flat_package.h"
#include "install_log.h"
#include "install_workflow.h"
#include "installer_command_line.h"
#include "installer_javascript.h"
#include "plist.h"
#include "posix_file.h"
#include "restart_action.h"
#include "script_engine_child.h"
#include "tool_cli.h"
#include "tool_environment.h"

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

int usage()
{
    return mactools::print_usage(installer_command_line());
}

std::vector<mactools::ChoiceChange> read_choice_changes(const std::string& path)
{
    const std::string text = mactools::read_small_file(path, 16u << 20);
    return mactools::parse_choice_changes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

void print_line(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int fail(const std::string& message)
{
    print_line("installer: Error - " + message);
    return 1;
}

// The options this installer refuses, and why.
std::optional<int> refuse_unsupported(const mactools::cli::ParsedArguments& arguments)
{
    static const std::pair<const char*, const char*> kRefused[] = {
        {"-pkginfo", "what a Mac prints for it is published nowhere, so it is not guessed"},
        {"-volinfo",
         "what a Mac prints for it is published nowhere, so it is not guessed; this installer "
         "installs into the -target folder it is given"},
        {"-dominfo",
         "what a Mac prints for it is published nowhere, so it is not guessed; this installer "
         "installs into the -target folder it is given"},
        {"-vers", "use --version"},
        {"-config",
         "the argument file a Mac writes is published nowhere, so it is not guessed; pass the "
         "options on the command line"},
        {"-file",
         "the argument file a Mac reads is published nowhere, so it is not guessed; pass the options "
         "on the command line"},
        {"-lang", "it applies to installing macOS itself, which this installer does not do"},
        {"-listiso", "it applies to installing macOS itself, which this installer does not do"},
        {"-allow", "it asks old bundle packages to allow a downgrade; flat packages have no such setting"},
        {"-store", "it installs Mac App Store packages, which this installer does not install"},
    };
    for (const auto& [option, why] : kRefused)
        if (arguments.has(option))
            return fail(std::string(option) + " is not supported by this installer: " + why);
    if (arguments.has("-plist") && !arguments.has("-query"))
        return fail("-plist formats the answer of -query (the -pkginfo and -volinfo it also formats are not "
                    "supported by this installer)");
    return std::nullopt;
}

// -query: what the package says, printed as a line or (-plist) a property list.
int answer_query(const mactools::cli::ParsedArguments& arguments, const std::string& package)
{
    const std::string flag = arguments.value_or("-query", "");
    if (flag != "RestartAction")
        return fail("-query " + flag
                    + " is not supported by this installer: the flag answered is RestartAction (what else a Mac "
                      "answers is published nowhere, so it is not guessed)");
    std::string action;
    try {
        action = mactools::restart_action(mactools::FlatPackage(package));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    if (!arguments.has("-plist")) {
        print_line(action);
        return 0;
    }
    mactools::plist::Value answer = mactools::plist::Value::new_dict();
    answer.set("RestartAction", mactools::plist::Value::string(action));
    std::fputs(mactools::plist::write_xml(answer).c_str(), stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The installer started by itself to run a Distribution's JavaScript: its standard input
    // is the socket to the installer that started it.
    if (argc == 2 && std::strcmp(argv[1], mactools::kScriptEngineArgument) == 0) {
        QCoreApplication engine_app(argc, argv);
        return mactools::serve_distribution_scripts(0);
    }
    if (const auto status = mactools::answer_help_or_version(installer_command_line(), argc, argv))
        return *status;
    // Qt's JavaScript engine, which runs a Distribution's scripts, expects an application object.
    QCoreApplication app(argc, argv);
    const auto parsed = mactools::cli::parse(installer_command_line(), argc, argv);
    if (!parsed)
        return usage();
    const mactools::cli::ParsedArguments& arguments = parsed.arguments;
    if (const auto status = refuse_unsupported(arguments))
        return *status;
    mactools::InstallOptions options;
    read_install_options(arguments, options);
    // -query with a target answers for the choices settled there; without one, for every
    // component (answer_query).
    if (arguments.has("-query") && options.package.empty())
        return usage();
    if (arguments.has("-query") && (options.target.empty() || arguments.value_or("-query", "") != "RestartAction"))
        return answer_query(arguments, options.package);
    using Report = mactools::InstallOptions::ChoicesReport;
    const int reports = int(arguments.has("-showChoicesXML")) + int(arguments.has("-showChoiceChangesXML"))
        + int(arguments.has("-showChoicesAfterApplyingChangesXML")) + int(arguments.has("-query"));
    if (reports > 1)
        return fail("-showChoicesXML, -showChoiceChangesXML, -showChoicesAfterApplyingChangesXML and -query each "
                    "print the choices their own way; give one of them");
    if (arguments.has("-query"))
        options.choices_report = arguments.has("-plist") ? Report::restart_action_plist : Report::restart_action;
    else if (arguments.has("-showChoiceChangesXML"))
        options.choices_report = Report::choice_changes;
    else if (arguments.has("-showChoicesXML") || arguments.has("-showChoicesAfterApplyingChangesXML"))
        options.choices_report = Report::choices;
    const std::string applied = arguments.value_or("-applyChoiceChangesXML", "");
    const std::string shown_after = arguments.value_or("-showChoicesAfterApplyingChangesXML", "");
    if (!applied.empty() && !shown_after.empty())
        return fail("-showChoicesAfterApplyingChangesXML names the changes to apply; it takes no "
                    "-applyChoiceChangesXML");
    const std::string choice_changes = applied.empty() ? shown_after : applied;
    if (options.package.empty() || options.target.empty())
        return usage();
    options.chosen_receipts_dir = mactools::environment::chosen_receipts_dir();
    options.kill_after_renames = mactools::environment::installer_kill_after_renames();
    options.relocation_search_dirs = mactools::environment::relocation_search_dirs();
    options.script_locale = mactools::environment::locale_variables();
    options.keychain = mactools::environment::keychain_folder_or_empty();
    options.trust_system_certs = mactools::environment::trust_system_certs();
    // This very program, whatever becomes of the path it was started by.
    options.script_engine_program = "/proc/self/exe";
    try {
        options.script_time_budget = mactools::environment::installer_script_time_budget();
        if (!choice_changes.empty())
            options.choice_changes = read_choice_changes(choice_changes);
    } catch (const std::exception& e) {
        return fail(e.what());
    }

    mactools::InstallLogFile log(mactools::environment::install_log_path());
    if (arguments.has("-dumplog"))
        log.copy_to(stderr);
    if (!log.is_open())
        std::fprintf(mactools::error_stream(), "installer: warning: cannot append to the install log \"%s\": %s\n",
                     log.path().c_str(), log.open_error().c_str());
    return mactools::install_package(options, log, print_line);
}
