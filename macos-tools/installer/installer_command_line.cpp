#include "installer_command_line.h"

namespace cli = mactools::cli;

namespace {

std::vector<cli::Option> options()
{
    return {
        cli::value("-pkg", "path", "the package to install").alias("-package"),
        cli::value("-target", "device", "the volume to install onto (\"/\")").alias("-tgt"),
        cli::flag("-verbose", "report each step").alias("-verboseR"),
        cli::flag("-allowUntrusted",
                  "install a package signed by a certificate that is not trusted or\n"
                  "has expired, which is otherwise refused"),
        cli::flag("-dumplog").unlisted(), // accepted, not used
        cli::flag("-showChoicesXML",
                  "print the package's choices for this target as a property list;\n"
                  "install nothing"),
        cli::value("-applyChoiceChangesXML", "file",
                   "apply the choice changes in file (an array of choiceIdentifier,\n"
                   "choiceAttribute, attributeSetting) before installing"),
    };
}

} // namespace

const cli::ToolCommandLine& installer_command_line()
{
    static const cli::ToolCommandLine tool = [] {
        cli::ToolCommandLine line;
        line.name = "installer";
        line.summary = "install a macOS flat package onto a volume";
        line.usage = {"installer [-verbose] [-allowUntrusted] [-showChoicesXML] [-applyChoiceChangesXML file]\n"
                      "                 -pkg <pathToPackage> -target <device>"};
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
        return line;
    }();
    return tool;
}
