#pragma once

#include <QString>
#include <QStringList>

// The privileged removal of whatever sits at an install target: one AppleScript statement run by
// osascript, which asks for an administrator's credentials and runs `rm -rf` on the target.

// `text` as an AppleScript string literal: enclosed in double quotes, with every backslash and
// every double quote preceded by a backslash. Every other character stands as it is.
QString applescript_string_literal(const QString& text);

// The statement
//   do shell script "rm -rf " & quoted form of "<target>" with administrator privileges
// AppleScript's quoted form makes the target one shell word, taken character for character.
// A relative target that begins with "-" is written with "./" in front, so that rm reads it as
// a path rather than as options; it names the same entry.
QString removal_statement(const QString& target_path);

// The argument vector that runs the removal: "osascript", "-e", the statement.
QStringList removal_command(const QString& target_path);
