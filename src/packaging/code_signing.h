#pragma once

#include <QString>
#include <QStringList>

// Signing the app's own code before it is packaged: codesign runs on the staging copy, never on
// the user's bundle, inside out, so that each signature covers the signed code nested in it.

// The paths to sign in `bundle`, in signing order: every Mach-O file and every nested code bundle
// (.app, .framework, .appex, .xpc, .bundle, .plugin, .kext, .systemextension), the deepest first,
// then the bundle itself. Links are not followed. Reads the tree on the calling thread.
QStringList code_signing_order(const QString& bundle);

// "codesign", "--force", "--sign", {identity}, "--options", "runtime", then "--timestamp" or
// "--timestamp=none", then the path.
QStringList codesign_arguments(const QString& identity, bool timestamp, const QString& path);
