#include "lsbom_command_line.h"

#include "listing.h"

namespace cli = mactools::cli;

namespace {

std::vector<cli::Option> options()
{
    return {
        cli::flag("-s", "print paths only"),
        cli::flag("-f", "list files, folders, symbolic links, block or character devices"),
        cli::flag("-d").joined_to_row_above(),
        cli::flag("-l").joined_to_row_above(),
        cli::flag("-b").joined_to_row_above(),
        cli::flag("-c").joined_to_row_above(),
        cli::flag("-m", "print modification times"),
        cli::flag("-x", "leave out the mode of folders and symbolic links"),
        cli::value("-p", "FMT", "print the columns FMT names").checked_by(mactools::bom::check_listing_columns),
        cli::value("--arch", "ARCH",
                   "sizes and checksums of Mach-O files are those of their ARCH\n"
                   "slice (i386, x86_64, ppc, ppc64, arm, arm64)")
            .checked_by(mactools::bom::check_architecture_name),
    };
}

} // namespace

const cli::ToolCommandLine& lsbom_command_line()
{
    static const cli::ToolCommandLine tool = [] {
        cli::ToolCommandLine line;
        line.name = "lsbom";
        line.summary = "list the contents of a bill of materials (Bom) file";
        line.usage = {"lsbom [-s] [-f] [-d] [-l] [-b] [-c] [-m] [-x] [-p FMT] [--arch ARCH] BOM..."};
        line.groups = {{"Options:", options()}};
        line.syntax.names = cli::Syntax::Names::letters;
        line.syntax.double_dash_ends_options = true;
        line.help_column = 14;
        line.error_usage = cli::ToolCommandLine::ErrorUsage::usage_lines;
        line.help_aliases = {"-h"};
        return line;
    }();
    return tool;
}
