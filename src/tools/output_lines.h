#pragma once

#include <QString>
#include <QStringList>

// The lines of a tool's output: the text trimmed of white space at both ends, then split at
// each "\n". Every piece counts, empty ones between two line breaks included; a text that is
// empty after trimming has no lines.
QStringList output_lines(const QString& text);

// The raw lines of a tool's output: split at each "\n" with nothing trimmed, so a text that
// ends in a line break has an empty last raw line.
QStringList raw_output_lines(const QString& text);
