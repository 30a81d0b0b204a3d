#pragma once

#include "guarded_command.h"

#include <QString>

// Reports what `package` holds: "Inspecting package: {package}", then its payload files (the
// first 50), its information record and the entries of its bill of materials (the first 30),
// each section under its heading. Nothing is written.
void report_package_inspection(const QString& package, const ReportEntry& report);
