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
// the signing arguments when the request signs and makes no product archive (which is signed in
// its place), and `package_path` last (the request's output path when empty).
QStringList pkgbuild_arguments(const BuildRequest& request, const QString& root_dir, const QString& scripts_dir,
                               const QString& component_plist = QString(), const QString& package_path = QString());

// "--sign", {identity}, then "--timestamp=none" when the request asks for no timestamp; nothing
// when the request does not sign.
QStringList signing_arguments(const BuildRequest& request);

// Copies the user's scripts folder into the staging scripts folder: "ditto", {from}, {to}.
QStringList scripts_copy_arguments(const QString& from, const QString& to);

// Writes the Distribution for the component package: "productbuild", "--synthesize", then
// "--product", {requirements} when there are requirements, "--package", {component}, {distribution}.
QStringList synthesize_arguments(const QString& requirements, const QString& component, const QString& distribution);

// Builds the product archive at the request's output path: "productbuild", "--distribution",
// {distribution}, "--resources", {resources}, "--package-path", {packages}, the signing
// arguments, the output path.
QStringList productbuild_arguments(const BuildRequest& request, const QString& distribution, const QString& resources,
                                   const QString& packages);
