#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

// The manifest a device-management service hands to InstallEnterpriseApplication (or
// InstallApplication with a ManifestURL): written beside the package as "<package>.plist".

// The length of the chunks whose SHA-256 the manifest lists (the device checks each as it
// downloads): 10 MiB, the size Apple's examples use.
constexpr std::int64_t MANIFEST_CHUNK_BYTES = 10 * 1024 * 1024;

struct ManifestFacts {
    QString url; // where the package is served (https)
    QStringList sha256s; // lower-case hex, one per chunk of MANIFEST_CHUNK_BYTES
    std::int64_t size = 0; // the package's size in bytes
    QString bundle_identifier; // the package identifier
    QString bundle_version;
    QString title;
};

// The SHA-256 of each chunk of the file at `path`, read on the calling thread. Throws
// std::runtime_error when the file cannot be read.
QStringList chunk_sha256s(const QString& path, std::int64_t chunk_bytes, std::int64_t* size);

// The manifest as an XML property list: items -> assets (kind "software-package", url,
// sha256-size, sha256s) and metadata (bundle-identifier, bundle-version, kind "software",
// sizeInBytes, title).
QString manifest_plist(const ManifestFacts& facts);
