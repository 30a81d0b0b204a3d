// installer: installs a flat package into a target folder.
#include "choice_selection.h"
#include "install_log.h"
#include "install_workflow.h"
#include "posix_file.h"
#include "tool_cli.h"
#include "tool_environment.h"

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::fprintf(stderr,
                 "Usage: installer [-verbose] [-allowUntrusted] [-showChoicesXML] "
                 "[-applyChoiceChangesXML <pathToXMLFile>] -pkg <pathToPackage> -target <device>\n");
    return 1;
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
    if (const auto status = mactools::answer_help_or_version("installer", argc, argv))
        return *status;
    // Qt's JavaScript engine, which runs a Distribution's scripts, expects an application object.
    QCoreApplication app(argc, argv);
    mactools::InstallOptions options;
    std::string choice_changes;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "-pkg" || arg == "-package") && i + 1 < argc)
            options.package = argv[++i];
        else if ((arg == "-target" || arg == "-tgt") && i + 1 < argc)
            options.target = argv[++i];
        else if (arg == "-showChoicesXML")
            options.show_choices = true;
        else if (arg == "-applyChoiceChangesXML" && i + 1 < argc)
            choice_changes = argv[++i];
        else if (arg == "-verbose" || arg == "-verboseR")
            options.verbose = true;
        else if (arg == "-allowUntrusted" || arg == "-dumplog")
            continue;
        else
            return usage();
    }
    if (options.package.empty() || options.target.empty())
        return usage();
    options.chosen_receipts_dir = mactools::environment::chosen_receipts_dir();
    options.kill_after_renames = mactools::environment::installer_kill_after_renames();
    options.relocation_search_dirs = mactools::environment::relocation_search_dirs();
    options.script_locale = mactools::environment::locale_variables();
    options.keychain = mactools::environment::keychain_folder_or_empty();
    options.trust_system_certs = mactools::environment::trust_system_certs();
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
        std::fprintf(stderr, "installer: warning: cannot append to the install log \"%s\": %s\n", log.path().c_str(),
                     log.open_error().c_str());
    return mactools::install_package(options, log, print_line);
}
