#include "build_commands.h"

QStringList ditto_arguments(const BuildRequest& request, const QString& staged_bundle)
{
    return {QStringLiteral("ditto"), request.app_path, staged_bundle};
}

QStringList pkgbuild_arguments(const BuildRequest& request, const QString& root_dir, const QString& scripts_dir)
{
    QStringList command = {
        QStringLiteral("pkgbuild"), QStringLiteral("--root"),    root_dir,        QStringLiteral("--identifier"),
        request.package_id,         QStringLiteral("--version"), request.version, QStringLiteral("--install-location"),
        QStringLiteral("/"),        QStringLiteral("--scripts"), scripts_dir};
    if (request.signs())
        command << QStringLiteral("--sign") << *request.sign_identity;
    command << request.output_path;
    return command;
}
