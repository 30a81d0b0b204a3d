#include "flat_package.h"

#include "format_error.h"
#include "path_parts.h"
#include "posix_file.h"

#include <map>

namespace mactools {

FlatPackage::FlatPackage(const std::string& path, const ResourceBudget& budget)
    : limits_(budget.limits()), archive_(path, budget)
{
    std::map<std::string, Component> by_folder;
    std::vector<std::string> order;
    for (const xar::FileEntry& file : archive_.toc().files) {
        if (file.type != "file")
            continue;
        const auto slash = file.path.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : file.path.substr(0, slash);
        const std::string name = last_component(file.path);
        const xar::FileEntry** slot = nullptr;
        Component& component = by_folder[folder];
        if (name == "Bom")
            slot = &component.bom;
        else if (name == "Payload")
            slot = &component.payload;
        else if (name == "Scripts")
            slot = &component.scripts;
        else if (name == "PackageInfo")
            slot = &component.package_info;
        if (!slot)
            continue;
        if (!*slot && !component.bom && !component.payload && !component.scripts && !component.package_info)
            order.push_back(folder);
        component.folder = folder;
        if (!*slot)
            *slot = &file;
    }
    for (const std::string& folder : order)
        components_.push_back(by_folder[folder]);
}

std::vector<std::uint8_t> FlatPackage::read_bom(const Component& component) const
{
    if (!component.bom)
        throw FormatError("the package "
                          + (component.folder.empty() ? std::string() : "component \"" + component.folder + "\" ")
                          + "has no Bom");
    return archive_.read_member(*component.bom, static_cast<std::size_t>(limits_.bom_member));
}

std::uint64_t FlatPackage::copy_bom(const Component& component, int fd) const
{
    if (!component.bom)
        throw FormatError("the package "
                          + (component.folder.empty() ? std::string() : "component \"" + component.folder + "\" ")
                          + "has no Bom");
    const xar::FileEntry& member = *component.bom;
    const std::uint64_t limit = limits_.bom_member;
    const auto too_large = [&] {
        return FormatError("member \"" + member.path + "\" is larger than " + std::to_string(limit) + " bytes");
    };
    if (member.data && member.data->size > limit)
        throw too_large();
    auto source = archive_.open_member(member);
    std::vector<std::uint8_t> buffer(256 * 1024);
    std::uint64_t written = 0;
    while (const std::size_t got = source->read(buffer.data(), buffer.size())) {
        written += got;
        if (written > limit)
            throw too_large();
        write_all(fd, buffer.data(), got, member.path);
    }
    return written;
}

PackageInfo FlatPackage::read_package_info(const Component& component) const
{
    if (!component.package_info)
        throw FormatError("the package "
                          + (component.folder.empty() ? std::string() : "component \"" + component.folder + "\" ")
                          + "has no PackageInfo");
    const std::vector<std::uint8_t> bytes
        = archive_.read_member(*component.package_info, static_cast<std::size_t>(limits_.package_info_member));
    return parse_package_info(bytes.data(), bytes.size());
}

} // namespace mactools
