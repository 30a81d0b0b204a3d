#pragma once

#include <QString>

// A tool can print megabytes, and the window lays out every text it shows at once: a log entry
// or a box holding all of it would freeze the window for minutes. Texts longer than these
// limits (in characters) are shown shortened.
constexpr qsizetype LOG_ENTRY_LIMIT = 64 * 1024;
constexpr qsizetype BOX_TEXT_LIMIT = 8 * 1024;

// `text` unchanged when it holds at most `limit` characters; otherwise its beginning and its end,
// about `limit` characters together, around a line "[... N characters left out ...]".
QString elide_middle(const QString& text, qsizetype limit);
