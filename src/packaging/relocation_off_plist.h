#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

// The component property list that `pkgbuild --analyze` writes: an array of bundle
// dictionaries (RootRelativeBundlePath, BundleIsRelocatable, ChildBundles…) that
// `pkgbuild --component-plist` reads back.

// A component property list that cannot be read or written; the message says why.
struct ComponentPlistError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct RelocationOff {
    QByteArray xml; // the list with the change
    int bundles = 0; // the bundle dictionaries changed, nested ones included
};

// Sets BundleIsRelocatable to false in every bundle dictionary (one with a
// RootRelativeBundlePath), nested ChildBundles included, adding the key where it is
// missing. Everything else is kept as it was: keys, values, their order and the
// document's declaration and doctype. Throws ComponentPlistError on malformed XML or on
// a document that is no property list.
RelocationOff turn_off_relocation(const QByteArray& xml);

// The same on the file at `path`, written back in place. Returns the number of bundles
// changed; throws ComponentPlistError naming the file.
int turn_off_relocation_in_file(const QString& path);
