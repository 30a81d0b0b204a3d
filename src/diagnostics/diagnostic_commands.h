#pragma once

#include <QString>
#include <QStringList>

// The argument vectors of the commands the diagnostics run besides pkgutil (whose queries live in
// tools/pkgutil_queries.h). Each is the whole vector, program first; a path given by the caller
// is one element, exactly as the caller holds it.
namespace diagnostic_command {

// Lists a bill-of-materials file: "lsbom", {bom_path}.
QStringList lsbom(const QString& bom_path);

// The long listing of /Applications: "ls", "-la", "/Applications".
QStringList list_applications();

// The last hundred lines of the installer log: "tail", "-100", "/var/log/install.log".
QStringList tail_install_log();

// The valid signing identities: "security", "find-identity", "-v", "-p", "basic".
QStringList find_signing_identities();

} // namespace diagnostic_command
