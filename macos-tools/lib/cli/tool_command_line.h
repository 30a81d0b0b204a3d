#pragma once

#include "command_line_option.h"
#include "command_line_parser.h"

#include <cstddef>
#include <string>
#include <vector>

namespace mactools::cli {

// A titled list of options in the help ("Options:", "Receipt commands:").
struct OptionGroup {
    std::string title;
    std::vector<Option> options;
};

// A tool's command line: its option table and syntax, which the parser walks, and what its
// --help says around them. The help text (help_text.h), and so the man page help2man makes
// of it, is written in help2man's layout:
//
//   <name> - <summary>
//
//   Usage: <usage line>
//          <usage line>
//
//   <description>
//
//   <group title>
//     <label>      <help line>
//     ...
//     --help       print this help and exit
//     --version    print the version and exit
struct ToolCommandLine {
    // What a command line the tool cannot use prints on standard error after its message.
    enum class ErrorUsage {
        help_from_usage, // the help from its "Usage:" line on
        usage_lines, // the usage lines alone, after "usage: "
        own_text, // error_usage_text
    };

    std::string name;
    std::string summary;
    // Each starts with the tool's name; a "\n" in one continues it on a line of its own, as
    // written.
    std::vector<std::string> usage;
    // Paragraphs between the usage and the options, each line ending in "\n"; may be empty.
    std::string description;
    // The options by group; --help and --version close the last one. An option named
    // "--version" makes the latter "(alone) print the version and exit".
    std::vector<OptionGroup> groups;
    Syntax syntax;
    // The column the help lines start at; a label too wide for it has a line of its own.
    std::size_t help_column = 20;
    ErrorUsage error_usage = ErrorUsage::help_from_usage;
    std::string error_usage_text;
    // Other spellings of --help the Mac tool answers, alone on the command line ("-h").
    std::vector<std::string> help_aliases;
};

// Every option of the tool's groups, in order: the table the parser walks.
std::vector<Option> all_options(const ToolCommandLine& tool);

// Walks main()'s arguments against the tool's table, with its syntax.
ParseResult parse(const ToolCommandLine& tool, int argc, const char* const* argv);

} // namespace mactools::cli
