#pragma once

#include <QString>
#include <QStringList>

// The check after pkgbuild that every staged entry made it into the package: the staging tree
// against the package's payload listing, both as "./path" (pkgutil --payload-files).

// Every entry of the staging tree under `root_dir`, "." first, in pkgutil's "./path" form; links
// are listed, not followed. Throws std::runtime_error when a folder cannot be read.
QStringList staged_payload_paths(const QString& root_dir);

struct PayloadComparison {
    int staged = 0; // entries of the staging tree
    int filtered = 0; // of them, those the build's filters leave out on purpose
    int unchecked = 0; // names holding a line break, which a listing of lines cannot show whole
    QStringList missing; // the others that the package does not list, in staging order
};

PayloadComparison compare_payload(const QStringList& staged, const QStringList& listed);

// The log entries of a comparison: one line when nothing is missing; otherwise the count and the
// first `shown` paths left out.
QStringList payload_check_entries(const PayloadComparison& comparison, int shown);

// The end report's paragraph for missing entries; empty when nothing is missing.
QString payload_shortfall_note(const PayloadComparison& comparison);
