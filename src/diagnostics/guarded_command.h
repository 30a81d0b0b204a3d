#pragma once

#include "command_result.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Where a diagnostic writes its entries: one call per log entry.
using ReportEntry = std::function<void(const QString& message)>;

// Runs `argv` for a diagnostic section. When the program cannot be started or what it wrote is
// not text, the section cannot go on: this reports "Error running {program}: {description}" and
// returns nothing, so that the diagnostic carries on with its next section.
std::optional<CommandResult> run_guarded(const QStringList& argv, const ReportEntry& report);
