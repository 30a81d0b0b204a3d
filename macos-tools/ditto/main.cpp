// ditto: copies folder contents (or files), keeping modes, times and symbolic links.
// The options are those of ditto_command_line.cpp.
#include "ditto_command_line.h"
#include "posix_file.h"
#include "tool_cli.h"
#include "tree_copy.h"
#include "tree_copy_overlap.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

int usage()
{
    return mactools::print_usage(ditto_command_line());
}

} // namespace

int main(int argc, char** argv)
{
    if (const auto status = mactools::answer_help_or_version(ditto_command_line(), argc, argv))
        return *status;
    const auto parsed = mactools::cli::parse(ditto_command_line(), argc, argv);
    if (!parsed) {
        std::fprintf(mactools::error_stream(), "ditto: unknown option %s\n", parsed.error->argument.c_str());
        return usage();
    }
    // -v and -V: the only options that do something; Linux file systems carry none of the others.
    const bool verbose = parsed.arguments.has("-v");
    std::vector<std::string> paths = parsed.arguments.positionals();
    if (paths.size() < 2)
        return usage();
    const std::string destination = paths.back();
    paths.pop_back();
    struct stat st { };
    if (paths.size() > 1 && (::stat(destination.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        std::fprintf(mactools::error_stream(), "ditto: %s: Not a directory\n", destination.c_str());
        return 1;
    }
    auto report
        = [](const std::string& message) { std::fprintf(mactools::error_stream(), "ditto: %s\n", message.c_str()); };
    try {
        // Every source is checked before the first is copied, so a refused copy writes nothing.
        for (const std::string& source : paths)
            mactools::refuse_overlapping_copy(source, destination);
        bool ok = true;
        for (const std::string& source : paths) {
            if (verbose)
                std::fprintf(mactools::error_stream(), ">>> Copying %s\n", source.c_str());
            ok = mactools::copy_tree(source, destination, report) && ok;
        }
        return ok ? 0 : 1;
    } catch (const mactools::IoError& error) {
        report(error.what());
        return 1;
    }
}
