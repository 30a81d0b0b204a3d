#include "installer_command_line.h"

#include <utility>
#include <variant>

namespace cli = mactools::cli;
using mactools::InstallOptions;

namespace {

// One row of the table: the option, and the field of InstallOptions it sets when it sets
// one as it is given (a flag: true when given; a value: the value); none for the options
// main.cpp reads itself.
struct InstallerOption {
    using Field = std::variant<std::monostate, bool InstallOptions::*, std::string InstallOptions::*>;
    InstallerOption(cli::Option row_option, Field row_field = {}) : option(std::move(row_option)), field(row_field) { }
    cli::Option option;
    Field field;
};

const std::vector<InstallerOption>& option_table()
{
    static const std::vector<InstallerOption> rows = {
        {cli::value("-pkg", "path", "the package to install").alias("-package"), &InstallOptions::package},
        {cli::value("-target", "device", "the volume to install onto (\"/\")").alias("-tgt"), &InstallOptions::target},
        {cli::flag("-verbose", "report each step").alias("-verboseR"), &InstallOptions::verbose},
        {cli::flag("-allowUntrusted",
                   "install a package signed by a certificate that is not trusted or\n"
                   "has expired, which is otherwise refused"),
         &InstallOptions::allow_untrusted},
        cli::flag("-dumplog", "write the install log's lines to standard error as well"),
        cli::flag("-showChoicesXML",
                  "print the package's choices for this target as a property list;\n"
                  "install nothing"),
        cli::flag("-showChoiceChangesXML",
                  "print a choice changes file setting every choice as it stands\n"
                  "for this target (a template for -applyChoiceChangesXML);\n"
                  "install nothing"),
        cli::value("-showChoicesAfterApplyingChangesXML", "file",
                   "print the choices (as -showChoicesXML) once the changes in\n"
                   "file are applied; install nothing"),
        cli::value("-applyChoiceChangesXML", "file",
                   "apply the choice changes in file (an array of choiceIdentifier,\n"
                   "choiceAttribute, attributeSetting) before installing"),
        cli::value("-query", "flag",
                   "print what the package says of flag and install nothing; the flag\n"
                   "answered is RestartAction (None, RequireLogout, RequireRestart,\n"
                   "RequireShutdown, ...): with -target, for what the choices settled\n"
                   "there choose (-applyChoiceChangesXML applied); without, for every\n"
                   "component"),
        cli::flag("-plist", "print the -query answer as a property list"),
        // Refused once the command line has parsed (see main.cpp): what a Mac prints for
        // them is published nowhere, or they apply to installs this installer does not make.
        cli::flag("-pkginfo").unlisted(),
        cli::flag("-volinfo").unlisted(),
        cli::flag("-dominfo").unlisted(),
        cli::flag("-vers").unlisted(),
        cli::flag("-config").unlisted(),
        cli::value("-file", "path").unlisted(),
        cli::value("-lang", "code").unlisted(),
        cli::flag("-listiso").unlisted(),
        cli::flag("-allow").unlisted(),
        cli::flag("-store").unlisted(),
    };
    return rows;
}

std::vector<cli::Option> options()
{
    std::vector<cli::Option> options;
    for (const InstallerOption& row : option_table())
        options.push_back(row.option);
    return options;
}

} // namespace

const cli::ToolCommandLine& installer_command_line()
{
    static const cli::ToolCommandLine tool = [] {
        cli::ToolCommandLine line;
        line.name = "installer";
        line.summary = "install a macOS flat package onto a volume";
        line.usage = {"installer [-verbose] [-dumplog] [-allowUntrusted] [-showChoicesXML | -showChoiceChangesXML |\n"
                      "                 -showChoicesAfterApplyingChangesXML file] [-applyChoiceChangesXML file]\n"
                      "                 -pkg <pathToPackage> -target <device>",
                      "installer -query RestartAction [-plist] -pkg <pathToPackage>"};
        line.description = "A product archive installs the components its Distribution chooses, in the order of its\n"
                           "choices outline; the Distribution's JavaScript runs for at most\n"
                           "$CRATEMOOR_INSTALLER_SCRIPT_SECONDS seconds (10 when unset).\n"
                           "\n"
                           "The target is \"/\" or any existing folder, taken as the root of a volume: the payload\n"
                           "lands under it (target/Applications/...). Receipts go to\n"
                           "$CRATEMOOR_RECEIPTS_DIR, else <target>/var/db/receipts; the install log is\n"
                           "$CRATEMOOR_INSTALL_LOG, else /var/log/install.log.\n";
        line.groups = {{"Options:", options()}};
        line.syntax.takes_positionals = false;
        line.help_column = 19;
        // A command line the installer cannot use is answered with this one-line usage.
        line.error_usage = cli::ToolCommandLine::ErrorUsage::own_text;
        line.error_usage_text = "Usage: installer [-verbose] [-allowUntrusted] [-showChoicesXML] "
                                "[-applyChoiceChangesXML <pathToXMLFile>] -pkg <pathToPackage> -target <device>\n";
        line.help_aliases = {"-help"};
        return line;
    }();
    return tool;
}

void read_install_options(const cli::ParsedArguments& arguments, InstallOptions& options)
{
    for (const InstallerOption& row : option_table()) {
        const std::string key = row.option.key();
        if (const auto* flag = std::get_if<bool InstallOptions::*>(&row.field))
            options.*(*flag) = arguments.has(key);
        else if (const auto* value = std::get_if<std::string InstallOptions::*>(&row.field))
            options.*(*value) = arguments.value_or(key, "");
    }
}
