/*
 * Turns a CommandError into one report entry and an empty optional, while a non-zero exit code
 * still comes back for the caller to judge.
 */
#include "guarded_command.h"

#include "command_error.h"
#include "run_command.h"

std::optional<CommandResult> run_guarded(const QStringList& argv, const ReportEntry& report)
{
    try {
        return run_command(argv);
    } catch (const CommandError& error) {
        // value(0) gives an empty name for an empty `argv`, where at(0) would be out of range.
        report(QStringLiteral("Error running ") + argv.value(0) + QStringLiteral(": ") + error.description());
        return std::nullopt;
    }
}
