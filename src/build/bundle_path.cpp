/*
 * Plain text work on slash-separated paths: the file system is never consulted, so symbolic links
 * are not resolved and ".." stays as written.
 */
#include "bundle_path.h"

#include <QStringList>

namespace {

QStringList components(const QString& path)
{
    QStringList kept;
    for (const QString& part : path.split(QLatin1Char('/'))) {
        if (!part.isEmpty() && part != QLatin1String("."))
            kept.append(part);
    }
    return kept;
}

} // namespace

QString path_name(const QString& path)
{
    const QStringList parts = components(path);
    return parts.isEmpty() ? QString() : parts.last();
}

bool is_bundle_name(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..");
}

// "/Applications//./Tools/" with "Foo.app" gives "/Applications/Tools/Foo.app".
QString join_install_target(const QString& location, const QString& name)
{
    const QString normalised = components(location).join(QLatin1Char('/'));
    const bool absolute = location.startsWith(QLatin1Char('/'));
    QString target = absolute ? QStringLiteral("/") + normalised : normalised;
    // For "/" the target already ends in a slash, so no second one is added; an empty location
    // adds none either and leaves the bare name.
    if (!target.isEmpty() && !target.endsWith(QLatin1Char('/')))
        target += QLatin1Char('/');
    return target + name;
}

QString payload_directory(const QString& root_dir, const QString& install_location)
{
    QString relative = install_location;
    // A loop, because "//Applications" must lose both slashes to become relative; slashes further
    // in or at the end are kept.
    while (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    return relative.isEmpty() ? root_dir : root_dir + QLatin1Char('/') + relative;
}

bool has_parent_reference(const QString& path)
{
    return path.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}
