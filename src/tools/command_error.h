#pragma once

#include <QString>

#include <stdexcept>

// Raised when a command cannot be run at all (not found, not startable) or when what it
// wrote is not text. The description names the program and says what went wrong.
class CommandError : public std::runtime_error {
public:
    explicit CommandError(const QString& description) : std::runtime_error(description.toStdString()), text(description)
    {
    }

    const QString& description() const { return text; }

private:
    QString text;
};
