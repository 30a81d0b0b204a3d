#include "notary_check_command_line.h"

namespace cli = mactools::cli;

const cli::ToolCommandLine& notary_check_command_line()
{
    static const cli::ToolCommandLine tool = [] {
        cli::ToolCommandLine line;
        line.name = "cratemoor-notary-check";
        line.summary = "predict, offline, what the notary service would reject in an app, package or zip";
        line.usage = {"cratemoor-notary-check [--json] [--keychain folder] [--list-at-most count] APP|PKG|ZIP"};
        line.description
            = "Looks at every Mach-O file the notary service would look at: each slice of the binaries of an\n"
              "app (frameworks, plug-ins, helpers, loose libraries), the payload and scripts of a flat\n"
              "package, and zip and jar archives inside them. Prints the problems per file, each with its\n"
              "fix, then a one-line verdict, each problem written as it is found (names from the files\n"
              "escaped, so that none can start a line of its own). It never notarizes anything and never\n"
              "says that something is notarized: Apple's malware scan and its view of revoked\n"
              "certificates need its service.\n"
              "Certificate chains and timestamps are judged against the trust anchors of the keychain\n"
              "folder's trust/ subfolder when there is one.\n"
              "\n"
              "Exit status: 0 when nothing would be rejected, 1 when something would, 2 when the input\n"
              "cannot be read.\n";
        line.groups = {{"Options:",
                        {
                            cli::flag("--json", "print the findings in the shape of the notary service's log"),
                            cli::value("--keychain", "folder",
                                       "the keychain folder whose trust/ holds the anchors (default\n"
                                       "$CRATEMOOR_KEYCHAIN_DIR, else ~/.local/share/cratemoor/keychain)"),
                            cli::value("--list-at-most", "count",
                                       "list no more than this many problems (all are counted, and the\n"
                                       "verdict and exit status are those of all)"),
                        }}};
        line.help_column = 22;
        return line;
    }();
    return tool;
}
