#pragma once

#include "tool_command_line.h"

// mkbom's command line: its option table, which the parser walks, and its --help.
const mactools::cli::ToolCommandLine& mkbom_command_line();
