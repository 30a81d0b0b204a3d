#pragma once

#include "package_info.h"
#include "product_requirements.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace mactools {

// One component package as a product archive's Distribution names it.
struct DistributionPackage {
    std::string id; // the pkg-ref id
    std::string package_identifier; // the PackageInfo's identifier; written when it differs from `id`
    std::string version;
    std::string file_name; // "Foo.pkg": the folder the component occupies in the archive
    std::uint64_t install_kbytes = 0;
    std::vector<BundleInfo> bundles; // as the PackageInfo lists them
    // The Mac architectures its payload's Mach-O files run on ("x86_64", "arm64"), from the
    // slices its Bom records; empty when the payload holds no executable of either.
    std::set<std::string> architectures;
    std::string minimum_system_version; // the PackageInfo's minimumSystemVersion (pkgbuild --min-os-version)
};

// The <product> element: written when either is set; and the product's <title>.
struct ProductDescription {
    std::string identifier;
    std::string version;
    std::string title; // --component: the bundle's name; empty: no <title>
};

// The `hostArchitectures` a synthesized Distribution declares: the requirements'
// architectures when they name any (--product's "arch"); else the architectures of the
// packages' executables, "x86_64" before "arm64", both when no package holds one (a
// payload-free or script-only product runs natively on either).
std::string host_architectures(const std::vector<DistributionPackage>& packages,
                               const ProductRequirements& requirements = {});

// A package a Distribution refers to: `<pkg-ref id="…">#Foo.pkg</pkg-ref>`.
struct OutlinePackageRef {
    std::string id;
    std::string file_name; // "Foo.pkg", percent-escapes decoded
};

// What productbuild needs to know of a Distribution it is given.
struct DistributionOutline {
    std::vector<OutlinePackageRef> packages; // in document order, each file name once
    std::set<std::string> ids_with_sizes; // a pkg-ref of that id states installKBytes
    std::set<std::string> ids_with_bundle_versions; // a pkg-ref of that id holds <bundle-version>
    bool has_product = false;
};

// Reads the package references of a Distribution (<installer-gui-script> or
// <installer-script>). Throws FormatError on malformed XML, another root element, a
// reference that is no plain file name ("#../x.pkg"), or one id naming two files.
DistributionOutline read_distribution_outline(const std::string& xml);

// The Distribution productbuild --synthesize writes for installing `packages` in the order
// given, each its own invisible choice under "default", for editing and handing back with
// --distribution: packages named by file name beside it (`onConclusion="none"`), no sizes,
// four-space indentation, the elements in the order a Mac writes them. The requirements'
// OS versions go into <volume-check><allowed-os-versions>.
std::string synthesize_distribution(const std::vector<DistributionPackage>& packages, const ProductDescription& product,
                                    const ProductRequirements& requirements = {});

// The Distribution a product archive built from `packages` without one carries: the same
// outline, packages referred to inside the archive ("#Foo.pkg"), with their sizes and
// bundle versions, the <title> when the product has one.
std::string product_distribution(const std::vector<DistributionPackage>& packages, const ProductDescription& product,
                                 const ProductRequirements& requirements = {});

// `xml` with what a product archive's Distribution carries added before its closing
// tag: for each package whose ids lack them, a pkg-ref with its sizes and its bundles'
// versions, then <product> when given and absent. Everything else is kept as written.
std::string complete_distribution(const std::string& xml, const DistributionOutline& outline,
                                  const std::vector<DistributionPackage>& packages, const ProductDescription& product);

// `xml` with every pkg-ref that names a package file beside the Distribution ("Foo.pkg",
// "file:./Foo.pkg") pointing into the archive instead ("#Foo.pkg"), as the Distribution of
// a product archive refers to the components it embeds. Everything else is kept as written.
std::string with_embedded_references(const std::string& xml);

} // namespace mactools
