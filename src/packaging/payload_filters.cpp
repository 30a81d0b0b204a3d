#include "payload_filters.h"

#include <QList>
#include <QRegularExpression>

namespace {

// Extended regular expressions that mean the same to pkgbuild (POSIX) and to QRegularExpression.
const QStringList& filter_expressions()
{
    static const QStringList expressions = {
        QStringLiteral("/\\.git($|/)"), QStringLiteral("/\\.hg($|/)"),   QStringLiteral("/\\.svn($|/)"),
        QStringLiteral("/CVS($|/)"),    QStringLiteral("/\\.DS_Store$"),
    };
    return expressions;
}

} // namespace

QStringList payload_filter_arguments()
{
    QStringList arguments;
    for (const QString& expression : filter_expressions())
        arguments << QStringLiteral("--filter") << expression;
    return arguments;
}

bool left_out_by_filters(const QString& payload_path)
{
    static const QList<QRegularExpression> compiled = [] {
        QList<QRegularExpression> list;
        for (const QString& expression : filter_expressions())
            list.append(QRegularExpression(expression));
        return list;
    }();
    // Every expression begins with "/." or "/CVS": a path holding neither, as nearly all do,
    // needs no match.
    if (!payload_path.contains(QLatin1String("/.")) && !payload_path.contains(QLatin1String("/CVS")))
        return false;
    for (const QRegularExpression& expression : compiled)
        if (expression.match(payload_path).hasMatch())
            return true;
    return false;
}
