#include "npm_package_cache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>

namespace {

QString tarball_name(const NpmPackage& package)
{
    // npm pack names "@scope/name" "scope-name-VERSION.tgz".
    QString name = package.name;
    if (name.startsWith('@'))
        name = name.mid(1).replace('/', '-');
    return name + "-" + package.version + ".tgz";
}

bool matches_integrity(const QString& path, const QString& integrity)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha512);
    hash.addData(&file);
    return "sha512-" + QString::fromLatin1(hash.result().toBase64()) == integrity;
}

bool run(const QString& program, const QStringList& args, const QString& folder, QString* error)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program, args);
    if (!process.waitForStarted(10000) || !process.waitForFinished(240000) || process.exitCode() != 0) {
        *error = program + " " + args.join(' ') + " failed: " + QString::fromUtf8(process.readAllStandardError());
        return false;
    }
    return true;
}

} // namespace

QString unpacked_npm_package(const NpmPackage& package, const QString& cache, QString* error)
{
    const QString folder = cache + "/" + tarball_name(package).chopped(4);
    const QString tarball = cache + "/" + tarball_name(package);
    if (QFile::exists(folder + "/package") && matches_integrity(tarball, package.integrity))
        return folder + "/package";
    QDir().mkpath(cache);
    if (!matches_integrity(tarball, package.integrity)) {
        QFile::remove(tarball);
        if (!run(QStringLiteral("npm"), {"pack", "--silent", package.name + "@" + package.version}, cache, error))
            return {};
        if (!matches_integrity(tarball, package.integrity)) {
            *error = tarball + " does not match its pinned integrity " + package.integrity;
            return {};
        }
    }
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    if (!run(QStringLiteral("tar"), {"-xzf", tarball, "-C", folder}, cache, error))
        return {};
    return folder + "/package";
}
