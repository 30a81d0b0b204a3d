// osascript: runs `do shell script` statements.
//   osascript -e STATEMENT [-e STATEMENT…]
// Several -e options make one script of several lines. Only the statement form described in
// applescript_statement.h is understood; anything else is a syntax error and runs nothing.

#include "shell_script_runner.h"
#include "tool_cli.h"

#include <iostream>
#include <string>

namespace {

constexpr const char* kUsage = "usage: osascript -e statement [-e statement ...]\n";

} // namespace

int main(int argc, char** argv)
{
    if (const auto status = mactools::answer_help_or_version("osascript", argc, argv))
        return *status;
    std::string source;
    bool have_statement = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg != "-e" || i + 1 >= argc) {
            std::cerr << "osascript: unsupported argument \"" << arg << "\"\n" << kUsage;
            return 1;
        }
        if (have_statement)
            source += '\n';
        source += argv[++i];
        have_statement = true;
    }
    if (!have_statement) {
        std::cerr << kUsage;
        return 1;
    }

    const auto outcome = mactools::osascript::run_script(source, mactools::osascript::current_privileges());
    std::cout << outcome.standard_output << std::flush;
    std::cerr << outcome.standard_error << std::flush;
    return outcome.exit_code;
}
