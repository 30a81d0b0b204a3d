#pragma once

#include "command_result.h"

#include <QStringList>

// Runs the argument vector (the first element is the program, looked up on PATH, then in the
// fallback tool folder when one is set; the rest are passed as they are, with no shell in between), waits for it to end
// with no time limit and returns what it did. Both streams are decoded strictly as UTF-8, and every CRLF and every lone
// CR becomes LF. Throws CommandError when the program cannot be started, when it writes bytes
// that are not UTF-8 text, or when the argument vector is empty.
CommandResult run_command(const QStringList& argv);

// The decoding step on its own: strict UTF-8, line ends normalised to "\n".
// Throws CommandError naming `program` and `stream` when `bytes` are not valid UTF-8.
QString decode_command_output(const QByteArray& bytes, const QString& program, const QString& stream);

// A folder searched after PATH for the programs run_command starts, and appended to the PATH
// those programs get; empty (the default) for none. The program sets it once at start-up, where
// its own stand-ins for the macOS tools must stand in for missing ones; the process's own
// environment stays as it is. Safe to call while other threads run commands.
void set_fallback_tool_folder(const QString& folder);
QString fallback_tool_folder();

// Whether run_command would find `program`: on PATH or in the fallback folder.
bool tool_found(const QString& program);
