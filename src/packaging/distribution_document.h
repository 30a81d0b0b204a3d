#pragma once

#include "product_options.h"

#include <QList>
#include <QString>

#include <utility>

// The Distribution of a product archive: productbuild --synthesize writes it for the component
// package and its requirements; the build then fills in the Installer's title, pages and
// backgrounds, whose files it copies into the archive's resources under the names given here.

// The requirements property list for productbuild --product: "os" (the minimum macOS) and
// "arch" (the architectures), each only when given. Empty when neither is.
QString requirements_plist(const QString& minimum_macos, const QStringList& architectures);

// The resource files of a product: {element, source path} for each page and background that was
// chosen ("welcome", "readme", "license", "conclusion", "background", "background-darkAqua").
QList<std::pair<QString, QString>> chosen_resources(const ProductOptions& options);

// The name a chosen file takes in the resources folder: the element and the source's suffix,
// in lower case ("welcome.rtf", "background-darkAqua.png").
QString resource_file_name(const QString& element, const QString& source);

// `synthesized` with a <title> and one element per resource inserted at the top of its
// <installer-gui-script>, and the reference to `component` (a file name) made one into the
// archive ("#name"), as in a product's own Distribution. Throws std::runtime_error when there is
// no such element.
QString fill_in_distribution(const QString& synthesized, const QString& title,
                             const QList<std::pair<QString, QString>>& resources, const QString& component);
