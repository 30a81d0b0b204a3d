#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The architectures an app runs on natively, read from its Mach-O headers, for the product
// archive's hostArchitectures (so that an Apple silicon Mac does not ask for Rosetta).

// The slices named by the Mach-O header at the start of `header` ("x86_64", "arm64", "i386"), a
// universal binary's in its order; empty when it is no Mach-O file or names none of those.
QStringList macho_architectures(const QByteArray& header);

// The architectures of every Mach-O file in the bundle's Contents/MacOS, each once, sorted.
QStringList bundle_architectures(const QString& bundle);
