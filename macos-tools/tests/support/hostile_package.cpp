#include "hostile_package.h"

#include "bom.h"
#include "byte_stream.h"
#include "cpio_writer.h"
#include "package_info.h"
#include "parallel_deflate.h"
#include "safe_path.h"
#include "xar_writer.h"

#include <fcntl.h>
#include <map>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

mactools::cpio::Entry cpio_entry(const PayloadItem& item, std::uint64_t ino)
{
    mactools::cpio::Entry entry;
    entry.name = item.name;
    entry.mode = item.mode;
    entry.ino = item.ino ? item.ino : ino;
    entry.nlink = item.nlink;
    entry.uid = item.uid;
    entry.gid = item.gid;
    entry.rdev = item.rdev;
    if ((item.mode & S_IFMT) == S_IFLNK)
        entry.link_target = item.data;
    else if ((item.mode & S_IFMT) == S_IFREG)
        entry.size = item.data.size();
    return entry;
}

std::vector<std::uint8_t> gzip_cpio(const std::vector<mactools::cpio::Entry>& entries,
                                    const std::vector<std::string>& contents)
{
    mactools::VectorSink compressed;
    mactools::ParallelGzipSink gzip(compressed, 6, 1);
    mactools::cpio::OdcWriter writer(gzip);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        writer.add(entries[i]);
        if ((entries[i].mode & S_IFMT) != S_IFLNK && !contents[i].empty())
            writer.write_data(reinterpret_cast<const std::uint8_t*>(contents[i].data()), contents[i].size());
    }
    writer.finish();
    gzip.finish();
    return compressed.bytes;
}

std::vector<std::uint8_t> gzip_items(const std::vector<PayloadItem>& items)
{
    std::vector<mactools::cpio::Entry> entries;
    std::vector<std::string> contents;
    for (const PayloadItem& item : items) {
        entries.push_back(cpio_entry(item, entries.size() + 1000));
        contents.push_back((item.mode & S_IFMT) == S_IFREG ? item.data : std::string());
    }
    return gzip_cpio(entries, contents);
}

mactools::bom::Entry bom_entry(const std::string& path, const PayloadItem& item)
{
    mactools::bom::Entry entry;
    entry.path = path;
    entry.mode = static_cast<std::uint16_t>(item.mode);
    switch (item.mode & S_IFMT) {
    case S_IFDIR: entry.type = mactools::bom::EntryType::Directory; break;
    case S_IFLNK:
        entry.type = mactools::bom::EntryType::Symlink;
        entry.link_target = item.data;
        entry.size = item.data.size();
        break;
    case S_IFCHR:
    case S_IFBLK:
        entry.type = mactools::bom::EntryType::Device;
        entry.device = static_cast<std::uint32_t>(item.rdev);
        break;
    default: entry.type = mactools::bom::EntryType::File; entry.size = item.data.size();
    }
    return entry;
}

} // namespace

PayloadItem file_item(const std::string& name, const std::string& content)
{
    return {name, S_IFREG | 0644, content};
}

PayloadItem folder_item(const std::string& name)
{
    return {name, S_IFDIR | 0755, {}};
}

PayloadItem link_item(const std::string& name, const std::string& target)
{
    return {name, S_IFLNK | 0755, target};
}

PayloadItem char_device_item(const std::string& name, std::uint64_t rdev)
{
    PayloadItem item{name, S_IFCHR | 0666, {}};
    item.rdev = rdev;
    return item;
}

std::vector<std::uint8_t> bom_listing(const std::vector<PayloadItem>& items)
{
    std::map<std::string, mactools::bom::Entry> listed;
    listed.emplace(".", bom_entry(".", folder_item(".")));
    for (const PayloadItem& item : items) {
        std::vector<std::string> parts;
        try {
            parts = mactools::safe_components(item.name);
        } catch (const std::exception&) {
            continue;
        }
        // A Bom cannot list a path below something that is not a folder (a link): the
        // item is left out, as a Bom written from a real tree would never have it.
        std::string path = ".";
        bool below_folders = true;
        for (std::size_t i = 0; i + 1 < parts.size() && below_folders; ++i) {
            path += "/" + parts[i];
            const auto found = listed.emplace(path, bom_entry(path, folder_item(path))).first;
            below_folders = found->second.type == mactools::bom::EntryType::Directory;
        }
        if (below_folders && !parts.empty())
            listed[path + "/" + parts.back()] = bom_entry(path + "/" + parts.back(), item);
    }
    std::vector<mactools::bom::Entry> entries;
    for (auto& [path, entry] : listed)
        entries.push_back(entry);
    return mactools::bom::write_bom(entries);
}

void write_package(const QString& path, const HostilePackage& package)
{
    mactools::PackageInfo info;
    info.identifier = package.identifier;
    info.version = package.version;
    info.has_preinstall = !package.preinstall.empty();
    info.install_location = package.install_location;
    info.install_kbytes = package.install_kbytes;
    info.number_of_files = package.number_of_files;
    info.bundles = package.bundles;
    info.relocatable_bundles = package.relocatable_bundles;
    const std::string xml = mactools::write_package_info(info);
    const mactools::PackageInfo back
        = mactools::parse_package_info(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size());
    if (back.identifier != package.identifier || back.version != package.version)
        throw std::runtime_error("the identifier or version does not survive PackageInfo's XML");

    std::vector<mactools::xar::MemberSource> members;
    auto add = [&](const char* name, std::vector<std::uint8_t> bytes) {
        mactools::xar::MemberSource member;
        member.name = name;
        member.bytes = std::move(bytes);
        members.push_back(std::move(member));
    };
    if (package.with_bom)
        add("Bom",
            !package.bom_bytes.empty() ? package.bom_bytes
                                       : bom_listing(package.bom_items ? *package.bom_items : package.payload));
    add("Payload", gzip_items(package.payload));
    if (!package.scripts.empty())
        add("Scripts", gzip_items(package.scripts));
    else if (!package.preinstall.empty())
        add("Scripts", gzip_items({folder_item("."), {"./preinstall", S_IFREG | 0755, package.preinstall}}));
    add("PackageInfo", std::vector<std::uint8_t>(xml.begin(), xml.end()));

    const std::string out = path.toStdString();
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create " + out);
    mactools::xar::write_archive(fd, out, "2024-01-01T00:00:00", members);
    ::close(fd);
}
