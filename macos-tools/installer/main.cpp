// installer: installs a flat package into a target folder. The options are those of
// installer_command_line.cpp.
#include "choice_selection.h"
#include "install_log.h"
#include "install_workflow.h"
#include "installer_command_line.h"
#include "installer_javascript.h"
#include "posix_file.h"
#include "script_engine_child.h"
#include "tool_cli.h"
#include "tool_environment.h"

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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
    mactools::InstallOptions options;
    options.package = arguments.value_or("-pkg", "");
    options.target = arguments.value_or("-target", "");
    options.show_choices = arguments.has("-showChoicesXML");
    options.verbose = arguments.has("-verbose");
    options.allow_untrusted = arguments.has("-allowUntrusted");
    const std::string choice_changes = arguments.value_or("-applyChoiceChangesXML", "");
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
        std::printf("installer: Error - %s\n", e.what());
        return 1;
    }

    mactools::InstallLogFile log(mactools::environment::install_log_path());
    if (!log.is_open())
        std::fprintf(mactools::error_stream(), "installer: warning: cannot append to the install log \"%s\": %s\n",
                     log.path().c_str(), log.open_error().c_str());
    return mactools::install_package(options, log, print_line);
}
