// ditto: copies folder contents (or files), keeping modes, times and symbolic links.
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
    std::fprintf(stderr,
                 "Usage: ditto [ <options> ] src [ ... src ] dst\n"
                 "    <options> are any of:\n"
                 "    -V                 print a line of output for every file copied\n"
                 "    -v                 print a line of output for every source copied\n");
    return 1;
}
} // namespace

int main(int argc, char** argv)
{
    if (const auto status = mactools::answer_help_or_version("ditto", argc, argv))
        return *status;
    std::vector<std::string> paths;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-v" || arg == "-V")
            verbose = true;
        else if (arg == "--norsrc" || arg == "--noextattr" || arg == "--noacl" || arg == "--noqtn" || arg == "--rsrc"
                 || arg == "--extattr" || arg == "--acl" || arg == "--qtn")
            continue; // Linux file systems carry none of these
        else if (arg == "--")
            for (++i; i < argc; ++i)
                paths.push_back(argv[i]);
        else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "ditto: unknown option %s\n", arg.c_str());
            return usage();
        } else
            paths.push_back(arg);
    }
    if (paths.size() < 2)
        return usage();
    const std::string destination = paths.back();
    paths.pop_back();
    struct stat st { };
    if (paths.size() > 1 && (::stat(destination.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        std::fprintf(stderr, "ditto: %s: Not a directory\n", destination.c_str());
        return 1;
    }
    auto report = [](const std::string& message) { std::fprintf(stderr, "ditto: %s\n", message.c_str()); };
    try {
        // Every source is checked before the first is copied, so a refused copy writes nothing.
        for (const std::string& source : paths)
            mactools::refuse_overlapping_copy(source, destination);
        bool ok = true;
        for (const std::string& source : paths) {
            if (verbose)
                std::fprintf(stderr, ">>> Copying %s\n", source.c_str());
            ok = mactools::copy_tree(source, destination, report) && ok;
        }
        return ok ? 0 : 1;
    } catch (const mactools::IoError& error) {
        report(error.what());
        return 1;
    }
}
