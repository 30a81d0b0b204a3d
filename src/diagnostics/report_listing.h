#pragma once

#include <QString>
#include <QStringList>

// The shapes a diagnostic report takes in the build log: section headings, listing entries and
// listings cut off after a fixed number of lines.

enum class HeadingBreak {
    None, // "=== {title} ===" right after the time stamp
    Before, // "\n=== {title} ===": the heading shows on the line below its time stamp
};

// "=== {title} ===", preceded by a line break when `line_break` is Before.
QString section_heading(const QString& title, HeadingBreak line_break);

// One listed line: two blanks, then the line as it is ("  {line}").
QString listing_entry(const QString& line);

// "  ... and {rest} more {unit}": the last entry of a listing cut off.
QString more_entry(qint64 rest, const QString& unit);

// `text` from outside (a file's name, a tool's message) made to stay one log entry on one line:
// a line break, a carriage return and a tab spelled "\n", "\r", "\t", any other control
// character and the line and paragraph separators as "\x{HH}" / "\u{HHHH}".
QString single_line(const QString& text);

// The first `cap` lines as listing entries, in order; when there are more lines than that, a
// last entry "  ... and {rest} more {unit}" ({rest} = number of lines - cap). No lines, no entries.
QStringList capped_listing(const QStringList& lines, int cap, const QString& unit);
