#pragma once

#include <QString>
#include <QStringList>

// The argument vectors of every pkgutil query the program makes. A package path or a package
// identifier is always one element, exactly as the caller holds it.
namespace pkgutil_query {

QStringList payload_files(const QString& package_path);
QStringList pkg_info(const QString& package_or_identifier);
QStringList pkg_info_plist(const QString& package_or_identifier);
QStringList bom(const QString& package_path);
QStringList pkgs();
QStringList files(const QString& identifier);

} // namespace pkgutil_query
