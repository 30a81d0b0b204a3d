#pragma once

// Packages written as an attacker would write them, for the installer's tests: any
// cpio entries, a Bom that agrees with them or not, any identifier and version.

#include "package_info.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One payload entry as the cpio stores it.
struct PayloadItem {
    std::string name; // as stored: "./a", "a", "../x", "/abs" ...
    std::uint32_t mode; // full st_mode, type bits included
    std::string data; // a file's content or a link's target
    std::uint64_t ino = 0; // 0: a number of its own; shared with nlink > 1: a hard link
    std::uint32_t nlink = 1;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::uint64_t rdev = 0;
};

PayloadItem file_item(const std::string& name, const std::string& content = "x");
PayloadItem folder_item(const std::string& name);
PayloadItem link_item(const std::string& name, const std::string& target);
PayloadItem char_device_item(const std::string& name, std::uint64_t rdev);

// The Bom an honest pkgbuild would write for these items: "." and every parent
// folder added, names a Bom cannot hold (absolute, "..", below a link) left out.
std::vector<std::uint8_t> bom_listing(const std::vector<PayloadItem>& items);

struct HostilePackage {
    std::string identifier = "com.example.hostile";
    std::string version = "1.0";
    std::vector<PayloadItem> payload;
    // What the Bom lists: nothing set means the payload's own items.
    std::optional<std::vector<PayloadItem>> bom_items;
    bool with_bom = true;
    // When not empty, the Bom member's bytes as they are (bom_items is not used then).
    std::vector<std::uint8_t> bom_bytes;
    std::string preinstall; // the script's text; empty: no Scripts archive
    // The Scripts archive's items, when it is to hold more than a preinstall.
    std::vector<PayloadItem> scripts;
    // PackageInfo's install-location, <bundle> elements and <relocate> list.
    std::string install_location = "/";
    // What PackageInfo's <payload> says the payload installs.
    std::uint64_t install_kbytes = 0;
    std::uint64_t number_of_files = 0;
    std::vector<mactools::BundleInfo> bundles;
    std::vector<std::string> relocatable_bundles;
};

// Writes the package as a component package. Throws std::runtime_error when the
// identifier or version would not come back unchanged from its PackageInfo, so that
// a test never passes on a value that did not reach the installer.
void write_package(const QString& path, const HostilePackage& package);
