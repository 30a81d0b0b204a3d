#pragma once

// Product archives laid out as productbuild lays them out, from packages written by
// write_package (hostile_package.h) and a Distribution of the test's own.

#include "hostile_package.h"

#include <QByteArray>
#include <QString>
#include <vector>

struct ProductComponent {
    QByteArray folder; // "name.pkg"
    HostilePackage package;
};

struct ResourceMember {
    QByteArray folder;
    QByteArray name;
    QByteArray bytes;
};

// A product archive as productbuild lays it out: each component's members in a
// "<name>.pkg" folder (PackageInfo with overwrite-permissions, so that folder modes
// follow the last component written), then the Distribution.
// `resources` are (path below Resources/, bytes) members, e.g. ("English.lproj",
// "Localizable.strings"); each sits in its own folders.
void write_product(const QString& path, const std::vector<ProductComponent>& components, const QByteArray& distribution,
                   const std::vector<ResourceMember>& resources = {});
