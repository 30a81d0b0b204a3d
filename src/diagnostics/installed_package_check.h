#pragma once

#include "guarded_command.h"

#include <QString>

// Reports whether `identifier` has a receipt (and, when it has none, which installed identifiers
// look like ours), the files it installed (the first 50), where it went, and which applications
// sit in /Applications. An empty identifier gives one entry asking for one. Nothing is written.
void report_installed_package(const QString& identifier, const ReportEntry& report);
