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
    if (lines.size() > cap) {
        const QString rest = QString::number(lines.size() - cap);
        entries.append(QStringLiteral("  ... and ") + rest + QStringLiteral(" more ") + unit);
    }
    return entries;
}
