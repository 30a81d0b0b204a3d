#pragma once

#include "tool_command_line.h"

// codesign's command line: its option table, which the parser walks, and its --help.
const mactools::cli::ToolCommandLine& codesign_command_line();
