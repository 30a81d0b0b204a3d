#include "bundle_path.h"

QStringList path_components(const QString& path)
{
    QStringList kept;
    for (const QString& part : path.split(QLatin1Char('/'))) {
        if (!part.isEmpty() && part != QLatin1String("."))
            kept.append(part);
    }
    return kept;
}

QString path_name(const QString& path)
{
    const QStringList parts = path_components(path);
    return parts.isEmpty() ? QString() : parts.last();
}

bool is_bundle_name(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..");
}
