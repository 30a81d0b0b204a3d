#pragma once

#include <QString>

// The outcome of one external command. Success means exit_code 0.
struct CommandResult {
    int exit_code = 0;
    QString stdout;
    QString stderr;
};
