#include "install_location.h"

#include "bundle_path.h"

InstallLocation::InstallLocation(const QString& typed) : typed(typed)
{
}

QStringList InstallLocation::components() const
{
    return path_components(typed);
}

bool InstallLocation::has_parent_reference() const
{
    return components().contains(QStringLiteral(".."));
}

QString InstallLocation::target_as_typed(const QString& bundle_name) const
{
    return typed + QLatin1Char('/') + bundle_name;
}

QString InstallLocation::target(const QString& bundle_name) const
{
    const QString normalised = components().join(QLatin1Char('/'));
    const bool absolute = typed.startsWith(QLatin1Char('/'));
    QString joined = absolute ? QStringLiteral("/") + normalised : normalised;
    if (!joined.isEmpty() && !joined.endsWith(QLatin1Char('/')))
        joined += QLatin1Char('/');
    return joined + bundle_name;
}

QString InstallLocation::payload_directory(const QString& root_dir) const
{
    QString relative = typed;
    while (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    return relative.isEmpty() ? root_dir : root_dir + QLatin1Char('/') + relative;
}
