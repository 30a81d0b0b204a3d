// installer: installs a flat package into a target folder.
#include "install_log.h"
#include "install_workflow.h"
#include "tool_cli.h"
#include "tool_environment.h"

#include <cstdio>
#include <string>

namespace {

int usage()
{
    std::fprintf(stderr, "Usage: installer [-verbose] [-allowUntrusted] -pkg <pathToPackage> -target <device>\n");
    return 1;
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
    mactools::InstallOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "-pkg" || arg == "-package") && i + 1 < argc)
            options.package = argv[++i];
        else if ((arg == "-target" || arg == "-tgt") && i + 1 < argc)
            options.target = argv[++i];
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
    options.script_locale = mactools::environment::locale_variables();
    options.keychain = mactools::environment::keychain_folder_or_empty();
    options.trust_system_certs = mactools::environment::trust_system_certs();

    mactools::InstallLogFile log(mactools::environment::install_log_path());
    if (!log.is_open())
        std::fprintf(stderr, "installer: warning: cannot append to the install log \"%s\": %s\n", log.path().c_str(),
                     log.open_error().c_str());
    return mactools::install_package(options, log, print_line);
}
