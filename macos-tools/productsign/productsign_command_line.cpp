#include "productsign_command_line.h"

#include "signing_command_line.h"

namespace cli = mactools::cli;

const cli::ToolCommandLine& productsign_command_line()
{
    static const cli::ToolCommandLine tool = [] {
        cli::ToolCommandLine line;
        line.name = "productsign";
        line.summary = "sign a flat package (component package or product archive)";
        line.usage = {"productsign --sign identity [--keychain folder] [--cert certificate-name ...]\n"
                      "                [--timestamp | --timestamp=none] input-path output-path"};
        line.groups = {{"Options:", mactools::signing_cli::signing_options("package")}};
        line.help_column = 22;
        return line;
    }();
    return tool;
}
