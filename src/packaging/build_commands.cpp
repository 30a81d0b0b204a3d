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

QStringList signing_arguments(const BuildRequest& request)
{
    if (!request.signs())
        return {};
    QStringList arguments = {QStringLiteral("--sign"), *request.sign_identity};
    if (!request.timestamp)
        arguments << QStringLiteral("--timestamp=none");
    return arguments;
}

QStringList scripts_copy_arguments(const QString& from, const QString& to)
{
    return {QStringLiteral("ditto"), from, to};
}

QStringList synthesize_arguments(const QString& requirements, const QString& component, const QString& distribution)
{
    QStringList command = {QStringLiteral("productbuild"), QStringLiteral("--synthesize")};
    if (!requirements.isEmpty())
        command << QStringLiteral("--product") << requirements;
    command << QStringLiteral("--package") << component << distribution;
    return command;
}

QStringList productbuild_arguments(const BuildRequest& request, const QString& distribution, const QString& resources,
                                   const QString& packages)
{
    return QStringList{QStringLiteral("productbuild"),
                       QStringLiteral("--distribution"),
                       distribution,
                       QStringLiteral("--resources"),
                       resources,
                       QStringLiteral("--package-path"),
                       packages}
    + signing_arguments(request) + QStringList{request.output_path};
}

QStringList pkgbuild_arguments(const BuildRequest& request, const QString& root_dir, const QString& scripts_dir,
                               const QString& component_plist, const QString& package_path)
{
    QStringList command = {
        QStringLiteral("pkgbuild"), QStringLiteral("--root"),    root_dir,        QStringLiteral("--identifier"),
        request.package_id,         QStringLiteral("--version"), request.version, QStringLiteral("--install-location"),
        QStringLiteral("/"),        QStringLiteral("--scripts"), scripts_dir};
    command << payload_filter_arguments();
    if (request.always_install_here)
        command << QStringLiteral("--component-plist") << component_plist;
    if (!request.product)
        command << signing_arguments(request);
    command << (package_path.isEmpty() ? request.output_path : package_path);
    return command;
}
