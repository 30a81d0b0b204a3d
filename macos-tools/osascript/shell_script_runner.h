#pragma once

#include <string>
#include <vector>

namespace mactools::osascript {

// What osascript does for one script: its exit status and the bytes it writes to each stream.
struct ScriptOutcome {
    int exit_code = 0;
    std::string standard_output;
    std::string standard_error;
};

// How the administrator privileges of `with administrator privileges` are had.
struct PrivilegeSetting {
    bool running_as_root = false; // then the command runs directly
    std::string search_path; // where pkexec or sudo is looked for otherwise (PATH syntax)
};

// The PrivilegeSetting of this process: its effective user and its PATH.
PrivilegeSetting current_privileges();

// Reads and runs `source` as osascript does: the command of a `do shell script` statement runs
// with /bin/sh -c and the fixed search path /usr/bin:/bin:/usr/sbin:/sbin, standard input
// /dev/null. Its standard output, without its final line break, is the result, printed with a
// line break. A non-zero status N is reported on standard error as
//   0:LENGTH: execution error: MESSAGE (N)
// with exit 1, MESSAGE being the command's standard error, or a fixed text when there was none.
// Administrator privileges are asked through pkexec or sudo unless already root; with neither
// at hand, or when the prompt is dismissed, the statement fails as "User canceled. (-128)" with
// nothing run. A statement it cannot read is a syntax error (-2741), also with nothing run.
ScriptOutcome run_script(const std::string& source, const PrivilegeSetting& privileges);

// The argument vector that runs `command` with the given privileges; empty when privileges are
// needed and neither pkexec nor sudo can be found.
std::vector<std::string> shell_invocation(const std::string& command, bool with_administrator_privileges,
                                          const PrivilegeSetting& privileges);

} // namespace mactools::osascript
