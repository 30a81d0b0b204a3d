#pragma once

#include <QString>
#include <QStringList>

// Keyword tests on the lines of a tool's output. A text matches when it holds any of the
// keywords anywhere, as a plain substring; an empty text matches no (non-empty) keyword.

enum class LetterCase {
    Exact, // only the keywords' own letter cases match
    LowerCased, // the text is lower-cased before the test; give the keywords in lower case
};

bool contains_any(const QString& text, const QStringList& keywords, LetterCase letter_case);

// The lines that match, in their order and exactly as they are (never lower-cased).
QStringList lines_containing_any(const QStringList& lines, const QStringList& keywords, LetterCase letter_case);
