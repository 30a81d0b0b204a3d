#pragma once

#include "tool_command_line.h"

#include <cstdio>
#include <optional>

namespace mactools {

// The two questions every stand-in answers before it reads its arguments:
//   <tool> --help     the usage, on standard output, exit status 0 (also for the tool's
//                     help_aliases, such as lsbom's "-h");
//   <tool> --version  "<tool> (Cratemoor macOS tools) <version>", exit status 0.
// Either is answered only when it is the tool's one argument (pkgbuild's "--version 1.2 ..."
// stays the package version). Nothing else is read or written.
//
// At the top of a tool's main(), with the tool's command line (its option table and help):
//   if (const auto status = mactools::answer_help_or_version(pkgbuild_command_line(), argc, argv))
//       return *status;
std::optional<int> answer_help_or_version(const cli::ToolCommandLine& tool, int argc, const char* const* argv);

// For a command line the tool cannot use: its usage on standard error (from its help's
// "Usage:" line on, or what the tool has chosen: cli::error_usage_text). Returns the exit
// status to end with (1).
int print_usage(const cli::ToolCommandLine& tool);

// Standard error, once standard output has been flushed: an error written to it follows the
// progress lines that led to it, also when both streams go to one pipe.
std::FILE* error_stream();

} // namespace mactools
