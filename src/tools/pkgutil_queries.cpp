#include "pkgutil_queries.h"

namespace pkgutil_query {

namespace {
const QString PKGUTIL = QStringLiteral("pkgutil");
}

QStringList payload_files(const QString& package_path)
{
    return {PKGUTIL, QStringLiteral("--payload-files"), package_path};
}

QStringList pkg_info(const QString& package_or_identifier)
{
    return {PKGUTIL, QStringLiteral("--pkg-info"), package_or_identifier};
}

QStringList pkg_info_plist(const QString& package_or_identifier)
{
    return {PKGUTIL, QStringLiteral("--pkg-info-plist"), package_or_identifier};
}

QStringList bom(const QString& package_path)
{
    return {PKGUTIL, QStringLiteral("--bom"), package_path};
}

QStringList pkgs()
{
    return {PKGUTIL, QStringLiteral("--pkgs")};
}

QStringList files(const QString& identifier)
{
    return {PKGUTIL, QStringLiteral("--files"), identifier};
}

} // namespace pkgutil_query
