#include "build_commands.h"

#include "payload_filters.h"

QStringList ditto_arguments(const BuildRequest& request, const QString& staged_bundle)
{
    return {QStringLiteral("ditto"), request.app_path, staged_bundle};
}

QStringList analyze_arguments(const QString& root_dir, const QString& plist_path)
{
    return {QStringLiteral("pkgbuild"), QStringLiteral("--analyze"), QStringLiteral("--root"), root_dir, plist_path};
}

QStringList pkgbuild_arguments(const BuildRequest& request, const QString& root_dir, const QString& scripts_dir,
                               const QString& component_plist)
{
    QStringList command = {
        QStringLiteral("pkgbuild"), QStringLiteral("--root"),    root_dir,        QStringLiteral("--identifier"),
        request.package_id,         QStringLiteral("--version"), request.version, QStringLiteral("--install-location"),
        QStringLiteral("/"),        QStringLiteral("--scripts"), scripts_dir};
    command << payload_filter_arguments();
    if (request.always_install_here)
        command << QStringLiteral("--component-plist") << component_plist;
    if (request.signs())
        command << QStringLiteral("--sign") << *request.sign_identity;
    command << request.output_path;
    return command;
}
