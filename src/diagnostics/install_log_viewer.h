#pragma once

#include "guarded_command.h"

// Reports the last hundred lines of /var/log/install.log under its heading, or, when they cannot
// be read, how to read them by hand.
void report_install_log(const ReportEntry& log);
