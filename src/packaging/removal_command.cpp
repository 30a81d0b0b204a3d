#include "removal_command.h"

QString applescript_string_literal(const QString& text)
{
    QString literal;
    literal.reserve(text.size() + 2);
    literal += QLatin1Char('"');
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            literal += QLatin1Char('\\');
        literal += c;
    }
    literal += QLatin1Char('"');
    return literal;
}

QString removal_statement(const QString& target_path)
{
    const QString word = target_path.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + target_path : target_path;
    return QStringLiteral("do shell script \"rm -rf \" & quoted form of ") + applescript_string_literal(word)
        + QStringLiteral(" with administrator privileges");
}

QStringList removal_command(const QString& target_path)
{
    return {QStringLiteral("osascript"), QStringLiteral("-e"), removal_statement(target_path)};
}
