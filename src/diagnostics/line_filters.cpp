/*
 * Substring filters for tool output: lines_containing_any puts each line through contains_any and
 * keeps the original text, so lower-casing affects the test and not the result.
 */
#include "line_filters.h"

bool contains_any(const QString& text, const QStringList& keywords, LetterCase letter_case)
{
    // Only the text is lower-cased; a keyword with a capital could never match in this mode.
    const QString searched = letter_case == LetterCase::LowerCased ? text.toLower() : text;
    for (const QString& keyword : keywords) {
        if (searched.contains(keyword, Qt::CaseSensitive))
            return true;
    }
    return false;
}

QStringList lines_containing_any(const QStringList& lines, const QStringList& keywords, LetterCase letter_case)
{
    QStringList matching;
    for (const QString& line : lines) {
        if (contains_any(line, keywords, letter_case))
            matching.append(line);
    }
    return matching;
}
