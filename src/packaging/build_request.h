#pragma once

#include "install_location.h"
#include "product_options.h"

#include <QString>

#include <optional>

// The settings of one build, read once from the form (or handed to a worker) and never
// changed: the pre-flight checks and the build job read them through this one value.
struct BuildRequest {
    QString app_path;
    QString output_path;
    InstallLocation install_location;
    QString package_id;
    QString version;
    // Present when signing was asked for; an empty identity signs nothing.
    std::optional<QString> sign_identity;
    // "Always install at this location": the package turns off the Installer's relocation of
    // its bundles, so that an installed copy elsewhere is not upgraded in place of this one.
    bool always_install_here = false;
    // false: the signature carries no secure timestamp ("--timestamp=none"); true leaves it to the
    // tool, which, like a Mac's, timestamps a Developer ID signature.
    bool timestamp = true;
    // Present: the app's code is signed with this Developer ID Application identity (hardened
    // runtime, the timestamp as above) in the staging tree before it is packaged.
    std::optional<QString> code_sign_identity;
    // The user's own scripts folder: its preinstall runs as given, its postinstall after ours.
    QString scripts_folder;
    // Present: the build wraps the component package into a product archive at the output path.
    std::optional<ProductOptions> product;

    // The bundle's name: the last component of the application path ("" when it has none).
    QString bundle_name() const;
    // Whether the package is to be signed: an identity was given and is not empty.
    bool signs() const { return sign_identity && !sign_identity->isEmpty(); }
};
