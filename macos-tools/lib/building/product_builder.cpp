#include "product_builder.h"

#include "bom.h"
#include "flat_package.h"
#include "format_error.h"
#include "path_parts.h"
#include "posix_file.h"
#include "product_archive_writer.h"
#include "xar_writer.h"

#include <ctime>
#include <memory>
#include <set>
#include <sys/stat.h>

namespace mactools {

namespace {

// The largest Distribution read: real ones are a few KiB.
constexpr std::size_t kMaxDistributionSize = 4 * 1024 * 1024;

bool is_regular_file(const std::string& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The Mac architectures the executables of a component's Bom are built for: i386 and
// x86_64 slices run on Intel Macs, arm64 ones on Apple silicon.
std::set<std::string> executable_architectures(const FlatPackage& package, const Component& component)
{
    constexpr std::uint32_t kCpuArch64 = 0x01000000;
    constexpr std::uint32_t kCpuTypeX86 = 7, kCpuTypeArm = 12;
    std::set<std::string> architectures;
    if (!component.bom)
        return architectures;
    const std::vector<std::uint8_t> bytes = package.read_bom(component);
    ResourceBudget budget;
    bom::for_each_entry(bytes.data(), bytes.size(), budget, [&](bom::Entry& entry) {
        for (const bom::ArchitectureSlice& slice : entry.slices) {
            if ((slice.cpu_type & ~kCpuArch64) == kCpuTypeX86)
                architectures.insert("x86_64");
            else if (slice.cpu_type == (kCpuArch64 | kCpuTypeArm))
                architectures.insert("arm64");
        }
    });
    return architectures;
}

// A component package opened for copying, with what its Distribution entry says of it.
struct OpenedComponent {
    std::unique_ptr<FlatPackage> package;
    DistributionPackage entry;
};

OpenedComponent open_component(const std::string& path, const std::string& file_name, const std::string& ref_id)
{
    if (!is_regular_file(path))
        throw FormatError("the package \"" + path + "\" does not exist or is not a file");
    OpenedComponent opened;
    try {
        opened.package = std::make_unique<FlatPackage>(path);
    } catch (const std::exception& e) {
        throw FormatError("\"" + path + "\" is not a package (" + e.what() + ")");
    }
    for (const xar::FileEntry& file : opened.package->archive().toc().files)
        if (file.type != "file" || file.path.find('/') != std::string::npos || file.path == "Distribution")
            throw FormatError("\"" + path
                              + "\" is a product archive; a product archive is built from component packages "
                                "(as pkgbuild writes them)");
    const auto& components = opened.package->components();
    if (components.size() != 1 || !components.front().package_info)
        throw FormatError("\"" + path + "\" is not a component package: it has no PackageInfo");
    const PackageInfo info = opened.package->read_package_info(components.front());
    opened.entry.id = ref_id.empty() ? info.identifier : ref_id;
    opened.entry.package_identifier = info.identifier;
    opened.entry.version = info.version;
    opened.entry.file_name = file_name;
    opened.entry.install_kbytes = info.install_kbytes;
    opened.entry.bundles = info.bundles;
    opened.entry.architectures = executable_architectures(*opened.package, components.front());
    opened.entry.minimum_system_version = info.minimum_system_version;
    return opened;
}

std::vector<OpenedComponent> open_packages(const std::vector<ProductPackage>& packages)
{
    if (packages.empty())
        throw FormatError("no component package given (--package)");
    std::vector<OpenedComponent> opened;
    std::set<std::string> file_names, ids;
    for (const ProductPackage& package : packages) {
        const std::string file_name = name_of(package.path);
        if (!file_names.insert(file_name).second)
            throw FormatError("two packages are named \"" + file_name
                              + "\"; a product archive holds one folder of each name");
        opened.push_back(open_component(package.path, file_name, package.ref_id));
        if (!ids.insert(opened.back().entry.id).second)
            throw FormatError("two packages have the identifier \"" + opened.back().entry.id + "\"");
    }
    return opened;
}

std::vector<DistributionPackage> entries_of(const std::vector<OpenedComponent>& components)
{
    std::vector<DistributionPackage> entries;
    for (const OpenedComponent& component : components)
        entries.push_back(component.entry);
    return entries;
}

// The requirements of a synthesized Distribution: those given, with the OS versions raised
// to --min-os-version and to the newest minimum a package states for itself.
ProductRequirements synthesized_requirements(const std::vector<OpenedComponent>& components,
                                             ProductRequirements requirements, const std::string& min_os_version)
{
    std::string minimum = min_os_version;
    for (const OpenedComponent& component : components)
        if (compare_dotted_versions(component.entry.minimum_system_version, minimum) > 0)
            minimum = component.entry.minimum_system_version;
    return with_minimum_os(std::move(requirements), minimum);
}

// The package a Distribution's pkg-ref names, from the first folder that holds it.
std::string find_package(const OutlinePackageRef& ref, const std::vector<std::string>& folders)
{
    std::string searched;
    for (const std::string& folder : folders) {
        const std::string candidate = folder + "/" + ref.file_name;
        if (is_regular_file(candidate))
            return candidate;
        searched += (searched.empty() ? "" : ", ") + folder;
    }
    throw FormatError("the package \"" + ref.file_name + "\" of the Distribution (pkg-ref \"" + ref.id
                      + "\") was found in none of: " + searched + " (add its folder with --package-path)");
}

std::string creation_time(const std::optional<std::int64_t>& source_date_epoch)
{
    return xar::format_creation_time(source_date_epoch ? *source_date_epoch : std::time(nullptr));
}

} // namespace

std::string synthesize_product_distribution(const std::vector<ProductPackage>& packages,
                                            const ProductDescription& product, const ProductRequirements& requirements,
                                            const std::string& min_os_version)
{
    const std::vector<OpenedComponent> components = open_packages(packages);
    return synthesize_distribution(entries_of(components), product,
                                   synthesized_requirements(components, requirements, min_os_version));
}

void build_product_archive(const ProductOptions& options, const std::string& output)
{
    std::vector<OpenedComponent> components;
    std::string distribution;
    if (options.distribution.empty()) {
        components = open_packages(options.packages);
        distribution
            = product_distribution(entries_of(components), options.product,
                                   synthesized_requirements(components, options.requirements, options.min_os_version));
    } else {
        const std::string written = read_small_file(options.distribution, kMaxDistributionSize);
        const DistributionOutline outline = read_distribution_outline(written);
        if (outline.packages.empty())
            throw FormatError("the Distribution \"" + options.distribution + "\" refers to no package");
        std::vector<std::string> folders = options.package_paths;
        folders.push_back(".");
        folders.push_back(parent_folder(options.distribution));
        for (const OutlinePackageRef& ref : outline.packages)
            components.push_back(open_component(find_package(ref, folders), ref.file_name, ref.id));
        distribution = complete_distribution(with_embedded_references(written), outline, entries_of(components),
                                             options.product);
    }
    if (!options.resources_dir.empty()) {
        struct stat st { };
        if (::stat(options.resources_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            throw FormatError("the resources folder \"" + options.resources_dir + "\" does not exist");
    }

    ProductArchiveContents contents;
    contents.distribution = distribution;
    contents.resources_dir = options.resources_dir;
    contents.creation_time = creation_time(options.source_date_epoch);
    for (const OpenedComponent& component : components)
        contents.components.push_back({component.entry.file_name, &component.package->archive()});
    AtomicOutputFile out(output);
    write_product_archive(contents, out.fd(), out.temp_path());
    out.commit();
}

} // namespace mactools
