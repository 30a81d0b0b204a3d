#include "tool_cli.h"

#include "help_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#ifndef CRATEMOOR_TOOLS_VERSION
#error "CRATEMOOR_TOOLS_VERSION must be defined by the build"
#endif

namespace mactools {

namespace {

// Writes the whole text to standard output; false when it could not be written (a closed pipe).
bool print(const std::string& text)
{
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

} // namespace

std::FILE* error_stream()
{
    std::fflush(stdout);
    return stderr;
}

int print_usage(const cli::ToolCommandLine& tool)
{
    std::fputs(cli::error_usage_text(tool).c_str(), error_stream());
    return 1;
}

std::optional<int> answer_help_or_version(const cli::ToolCommandLine& tool, int argc, const char* const* argv)
{
    if (argc != 2)
        return std::nullopt;
    const char* argument = argv[1];
    bool written = false;
    const bool alias
        = std::find(tool.help_aliases.begin(), tool.help_aliases.end(), argument) != tool.help_aliases.end();
    if (std::strcmp(argument, "--help") == 0 || alias)
        written = print(cli::help_text(tool));
    else if (std::strcmp(argument, "--version") == 0)
        written = print(tool.name + " (Cratemoor macOS tools) " + CRATEMOOR_TOOLS_VERSION + "\n");
    else
        return std::nullopt;
    if (!written) {
        std::fprintf(stderr, "%s: cannot write to standard output\n", tool.name.c_str()); // stdout is broken
        return 1;
    }
    return 0;
}

} // namespace mactools
