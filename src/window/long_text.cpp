#include "long_text.h"

namespace {

// Moves a cut position off the middle of a surrogate pair.
qsizetype cut_before_pair(const QString& text, qsizetype position)
{
    if (position > 0 && position < text.size() && text.at(position).isLowSurrogate())
        return position - 1;
    return position;
}

} // namespace

QString elide_middle(const QString& text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    const qsizetype head_end = cut_before_pair(text, limit / 2);
    const qsizetype tail_start = cut_before_pair(text, text.size() - limit / 2);
    const qsizetype left_out = tail_start - head_end;
    return text.left(head_end) + QStringLiteral("\n[... %1 characters left out ...]\n").arg(left_out)
        + text.mid(tail_start);
}
