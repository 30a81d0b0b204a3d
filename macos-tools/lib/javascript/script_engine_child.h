#pragma once

namespace mactools {

// The process a Distribution's JavaScript runs in: the installer started again with
// kScriptEngineArgument (installer_javascript.h), its standard input a socket to the
// installer. It reads the start message (the script, the target, the budgets), makes a
// ScriptEngineSession, limits its own address space to what it holds plus the memory budget
// before the script's first line, and then answers one request after another, asking the
// installer for receipts and handing it log lines, until the installer closes the socket.
// Needs a QCoreApplication. Returns the process's exit status.
int serve_distribution_scripts(int fd);

} // namespace mactools
