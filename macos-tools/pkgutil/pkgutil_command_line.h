#pragma once

#include "query_command.h"
#include "tool_command_line.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

// The commands pkgutil's front end runs itself: they sign or build, which the query library
// may not. Each takes the whole command line: it is the first argument, followed by exactly
// its operands.
enum class FrontEndCommand {
    check_signature, // --check-signature PKG
    flatten, // --flatten DIR PKG
    flatten_full, // --flatten-full DIR PKG
};

// The help's groups of commands.
enum class CommandGroup {
    receipts, // "Receipt commands:"
    files, // "File commands:"
};

// One row of pkgutil's command table.
struct PkgutilCommand {
    // Its names, its operands (the option's values, taken as they are) and its help line.
    mactools::cli::Option option;
    CommandGroup group;
    // Who runs it: the query library (run_query) or the front end.
    std::variant<mactools::queries::Command, FrontEndCommand> runner;
    // For a front-end command: what is said when it is not given exactly its operands.
    std::string operands_error = {};
};

// Every command, receipt commands first, in the order of the help.
const std::vector<PkgutilCommand>& pkgutil_commands();

// pkgutil's command line: --volume and the commands, and its --help.
const mactools::cli::ToolCommandLine& pkgutil_command_line();

// A command line that asks for a front-end command: the command and its operands.
struct FrontEndRequest {
    FrontEndCommand command;
    std::vector<std::string> operands;
};

// What a command line asks for: a query (its command, operands and volume), or a command of
// the front end.
using PkgutilRequest = std::variant<mactools::queries::Query, FrontEndRequest>;

// Reads a command line. Options may come before or after the command, but the operands of
// the command are the arguments right after it, taken as they are, so an identifier such as
// "-x" or "--pkgs=." is looked up, never read as an option. Returns nullopt when the command
// line is unusable, having printed why and the usage on standard error.
std::optional<PkgutilRequest> read_pkgutil_command_line(int argc, const char* const* argv);
