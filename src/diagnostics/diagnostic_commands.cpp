/*
 * Only assembles argument vectors and runs nothing: callers pass the lists to run_command or
 * run_guarded, and a path with blanks stays one argument because no command line is ever joined
 * here.
 */
#include "diagnostic_commands.h"

namespace diagnostic_command {

QStringList lsbom(const QString& bom_path)
{
    return {QStringLiteral("lsbom"), bom_path};
}

QStringList list_applications()
{
    return {QStringLiteral("ls"), QStringLiteral("-la"), QStringLiteral("/Applications")};
}

QStringList tail_install_log()
{
    return {QStringLiteral("tail"), QStringLiteral("-100"), QStringLiteral("/var/log/install.log")};
}

QStringList find_signing_identities()
{
    return {QStringLiteral("security"), QStringLiteral("find-identity"), QStringLiteral("-v"), QStringLiteral("-p"),
            QStringLiteral("basic")};
}

} // namespace diagnostic_command
