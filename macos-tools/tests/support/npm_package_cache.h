#pragma once

#include <QString>

// A package of the npm registry, fetched once with `npm pack` into a cache folder under the
// build tree, checked against its pinned sha512 integrity and unpacked beside it.
struct NpmPackage {
    QString name; // "@sentry/cli-darwin"
    QString version;
    QString integrity; // "sha512-…", as the registry states it
};

// The folder the package's tarball unpacks to ("…/package"), or "" with `error` set when it
// could not be fetched, did not match its integrity, or could not be unpacked.
QString unpacked_npm_package(const NpmPackage& package, const QString& cache, QString* error);
