#pragma once

#include "package_info.h"
#include "resource_budget.h"
#include "xar_archive.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mactools {

// One component of a flat package: the members that sit together at the top level
// (a component package) or in a "name.pkg/" folder (a product archive).
struct Component {
    std::string folder; // "" or "base.pkg"
    const xar::FileEntry* bom = nullptr;
    const xar::FileEntry* payload = nullptr;
    const xar::FileEntry* scripts = nullptr;
    const xar::FileEntry* package_info = nullptr;
};

// A flat package (component package or product archive) opened for reading, with the
// archive's checks (see xar::Archive) and the budget's limits for the members it reads
// into memory (Bom, PackageInfo).
class FlatPackage {
public:
    explicit FlatPackage(const std::string& path, const ResourceBudget& budget = ResourceBudget());

    const xar::Archive& archive() const { return archive_; }
    const std::vector<Component>& components() const { return components_; }

    // The Bom member's bytes, refused past the budget's Bom size before they are read.
    std::vector<std::uint8_t> read_bom(const Component& component) const;
    // The same bytes written to `fd` from its current offset on, without holding them (the
    // form for a large Bom: bom::BomBytes reads it from there); their number. The member's
    // checksums are checked at its end: a Bom that fails them throws, what was written
    // being the caller's to drop.
    std::uint64_t copy_bom(const Component& component, int fd) const;
    PackageInfo read_package_info(const Component& component) const;

private:
    ResourceLimits limits_;
    xar::Archive archive_;
    std::vector<Component> components_;
};

} // namespace mactools
