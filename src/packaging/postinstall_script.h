#pragma once

#include <QString>

// The postinstall script written into every package: it reports the install target and lists
// it, and always exits with status 0. The target is quoted so that the shell takes every
// character literally.
// With `then_run` (a script's file name beside it), the script runs that one next with the
// Installer's arguments and ends with its status instead.
QString postinstall_script(const QString& install_target, const QString& then_run = QString());

// `text` as one bash word that stands for exactly `text`: single-quoted, or ANSI-C quoted
// ($'...') when it holds control characters such as a line break, so the script keeps one
// command per line.
QString bash_quoted(const QString& text);
