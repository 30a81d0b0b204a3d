#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>

// Splits the plain text of a build log back into the messages that were logged: a paragraph
// that begins with "[HH:MM:SS] " starts a message, and the paragraphs after it without a stamp
// are its further lines. A paragraph before any stamp becomes a message of its own, prefixed with
// "<no stamp>", so that a log without stamps never compares equal by accident.
inline QStringList log_entries(const QString& plain_text)
{
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
    QStringList entries;
    if (plain_text.isEmpty())
        return entries;
    for (const QString& paragraph : plain_text.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = stamp.match(paragraph);
        if (match.hasMatch())
            entries.append(paragraph.mid(match.capturedLength()));
        else if (entries.isEmpty())
            entries.append(QStringLiteral("<no stamp>") + paragraph);
        else
            entries.last() += QLatin1Char('\n') + paragraph;
    }
    return entries;
}

// `lines` as the log lists them below a heading: each indented by `indent`.
inline QStringList indented(const QStringList& lines, const QString& indent = QStringLiteral("  "))
{
    QStringList entries;
    for (const QString& line : lines)
        entries.append(indent + line);
    return entries;
}
