#pragma once

#include <QString>

class QTextEdit;

// Adds `text` as a new paragraph at the end of `edit`, exactly as written: never taken as
// markup. Each "\n" starts a further paragraph. The first text of an empty document becomes
// its first paragraph. Like QTextEdit::append, it keeps the view at the bottom when it was there.
void append_plain_paragraph(QTextEdit* edit, const QString& text);
