#pragma once

#include "install_options.h"
#include "tool_command_line.h"

// installer's command line: its option table, which the parser walks, and its --help.
const mactools::cli::ToolCommandLine& installer_command_line();

// Sets the fields of `options` that an option of the table names (-pkg, -target, -verbose,
// -allowUntrusted) from the command line parsed with it; the rest are left as they are.
void read_install_options(const mactools::cli::ParsedArguments& arguments, mactools::InstallOptions& options);
