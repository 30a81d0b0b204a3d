/*
 * Writes through a separate cursor on the document, so the widget's own text cursor is not used,
 * and scrolls down afterwards only if the view was already at the bottom.
 */
#include "plain_text_append.h"

#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

void append_plain_paragraph(QTextEdit* edit, const QString& text)
{
    QScrollBar* scroll = edit->verticalScrollBar();
    // Taken before the insertion, because new text raises the maximum.
    const bool was_at_bottom = scroll->value() == scroll->maximum();

    QTextCursor cursor(edit->document());
    cursor.movePosition(QTextCursor::End);
    if (!edit->document()->isEmpty())
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    else
        cursor.setCharFormat(QTextCharFormat());
    // insertText turns every "\n" into a paragraph break and never interprets markup.
    cursor.insertText(text);

    if (was_at_bottom)
        scroll->setValue(scroll->maximum());
}
