#include "mkbom_command_line.h"

#include <stdexcept>
#include <string>

namespace cli = mactools::cli;

namespace {

// A uid or gid: a number, as the Bom records it.
void check_id(const std::string& value)
{
    if (value.empty() || value.size() > 10 || value.find_first_not_of("0123456789") != std::string::npos
        || std::stoull(value) > 0xFFFFFFFFull)
        throw std::invalid_argument("\"" + value + "\" is no number of an owner or group");
}

std::vector<cli::Option> options()
{
    return {
        cli::value("-i", "filelist",
                   "make the Bom from filelist, lines as lsbom prints them\n"
                   "(PATH MODE UID/GID [SIZE CKSUM [TARGET] | DEVICE]),\n"
                   "instead of from a folder"),
        cli::value("-u", "uid", "every entry owned by uid").checked_by(check_id),
        cli::value("-g", "gid", "every entry in the group gid").checked_by(check_id),
        // Refused once the command line has parsed (see main.cpp).
        cli::flag("-s").unlisted(),
    };
}

} // namespace

const cli::ToolCommandLine& mkbom_command_line()
{
    static const cli::ToolCommandLine tool = [] {
        cli::ToolCommandLine line;
        line.name = "mkbom";
        line.summary = "make a bill of materials (Bom) file";
        line.usage = {"mkbom [-u uid] [-g gid] source-folder bom", "mkbom [-u uid] [-g gid] -i filelist bom"};
        line.description = "The Bom lists the folder and everything below it as a payload of it would hold them: each\n"
                           "item's mode, owner, size and cksum, and the architectures of Mach-O files; links are not\n"
                           "followed. Any file at bom is replaced.\n";
        line.groups = {{"Options:", options()}};
        line.syntax.names = cli::Syntax::Names::letters;
        line.syntax.double_dash_ends_options = true;
        line.help_column = 16;
        line.error_usage = cli::ToolCommandLine::ErrorUsage::usage_lines;
        line.help_aliases = {"-h"};
        return line;
    }();
    return tool;
}
