// "View Installation Log": the last hundred lines of the macOS installer log.

#include "install_log_viewer.h"

#include "command_error.h"
#include "diagnostic_commands.h"
#include "run_command.h"
void report_install_log(const ReportEntry& log)
{
    log(QStringLiteral("=== macOS Installation Log (last 100 lines) ===\n"));
    try {
        const CommandResult tail = run_command(diagnostic_command::tail_install_log());
        if (tail.exit_code == 0) {
            log(tail.stdout);
        } else {
            log(QStringLiteral("Could not read /var/log/install.log"));
            log(QStringLiteral("You may need to run: sudo tail -f /var/log/install.log"));
        }
    } catch (const CommandError& error) {
        // Advice for reading the log by hand; none of these commands is run here.
        log(QStringLiteral("Error reading install log: ") + error.description());
        log(QStringLiteral("\nTo view the install log in Terminal, run:"));
        log(QStringLiteral("  tail -f /var/log/install.log"));
        log(QStringLiteral("\nOr to see recent installations:"));
        log(QStringLiteral("  grep -i 'install' /var/log/install.log | tail -50"));
    }
}
