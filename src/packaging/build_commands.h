#pragma once

#include "build_request.h"

#include <QString>
#include <QStringList>

// The argument vectors of a build's two packaging commands, program first. Paths travel as one
// element each, exactly as given.

// Copies the bundle into the staging tree: "ditto", {app_path}, {staged_bundle}.
QStringList ditto_arguments(const BuildRequest& request, const QString& staged_bundle);

// Writes the component property list of the staging tree's bundles: "pkgbuild", "--analyze",
// "--root", {root_dir}, {plist_path}.
QStringList analyze_arguments(const QString& root_dir, const QString& plist_path);

// Builds the package from the staging tree: "pkgbuild", "--root", {root_dir}, "--identifier", {id},
// "--version", {version}, "--install-location", "/", "--scripts", {scripts_dir}, the payload filters
// (payload_filters.h), then
// "--component-plist", {component_plist} when the request always installs at its location, then
// "--sign", {identity} when the request signs, and the output path last.
QStringList pkgbuild_arguments(const BuildRequest& request, const QString& root_dir, const QString& scripts_dir,
                               const QString& component_plist = QString());
