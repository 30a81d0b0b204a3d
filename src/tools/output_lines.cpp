#include "output_lines.h"

QStringList output_lines(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    return trimmed.split(QLatin1Char('\n'));
}

QStringList raw_output_lines(const QString& text)
{
    return text.split(QLatin1Char('\n'));
}
