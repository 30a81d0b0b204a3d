#include "report_listing.h"

QString section_heading(const QString& title, HeadingBreak line_break)
{
    const QString heading = QStringLiteral("=== ") + title + QStringLiteral(" ===");
    return line_break == HeadingBreak::Before ? QLatin1Char('\n') + heading : heading;
}

QString listing_entry(const QString& line)
{
    return QStringLiteral("  ") + line;
}

QStringList capped_listing(const QStringList& lines, int cap, const QString& unit)
{
    QStringList entries;
    for (int i = 0; i < lines.size() && i < cap; ++i)
        entries.append(listing_entry(lines.at(i)));
    if (lines.size() > cap)
        entries.append(more_entry(lines.size() - cap, unit));
    return entries;
}

QString more_entry(qint64 rest, const QString& unit)
{
    return QStringLiteral("  ... and ") + QString::number(rest) + QStringLiteral(" more ") + unit;
}

QString single_line(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (code == u'\n')
            out += QStringLiteral("\\n");
        else if (code == u'\r')
            out += QStringLiteral("\\r");
        else if (code == u'\t')
            out += QStringLiteral("\\t");
        else if (code < 0x20 || (code >= 0x7f && code <= 0x9f))
            out += QStringLiteral("\\x%1").arg(int(code), 2, 16, QLatin1Char('0'));
        else if (code == 0x2028 || code == 0x2029)
            out += QStringLiteral("\\u%1").arg(int(code), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}
