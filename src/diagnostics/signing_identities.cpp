// "List Identities": the valid signing identities that `security` knows.

#include "signing_identities.h"

#include "command_error.h"
#include "diagnostic_commands.h"
#include "run_command.h"

#include <exception>

SigningIdentityListing query_signing_identities()
{
    QString reason;
    try {
        const CommandResult identities = run_command(diagnostic_command::find_signing_identities());
        if (identities.exit_code != 0)
            return {false, QString(), QStringLiteral("Failed to list identities")};
        return {true, identities.stdout, QString()};
    } catch (const CommandError& error) {
        reason = error.description();
    } catch (const std::exception& error) {
        reason = QString::fromLocal8Bit(error.what());
    }
    return {false, QString(), QStringLiteral("Failed to list identities: ") + reason};
}
