#include "package_flattener.h"

#include "digest.h"
#include "format_error.h"
#include "path_parts.h"
#include "payload_repacker.h"
#include "payload_writer.h"
#include "posix_file.h"
#include "tree_scan.h"
#include "xar_writer.h"

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <vector>

namespace mactools {

namespace {

// Files larger than this are stored as they are, streamed from disk, like the payload.
constexpr std::uint64_t kLargestCompressedMember = 64ull << 20;

// Payload and Scripts are archives already compressed; compressing them again gains
// nothing, and readers expect them stored.
bool stored_as_is(const std::string& member)
{
    const std::string name = last_component(member);
    return name == "Payload" || name == "Scripts";
}

UniqueFd open_member_file(const TreeItem& item)
{
    return open_scanned_file(item.absolute, item.st);
}

std::string sha1_of_file(int fd, const std::string& path, std::uint64_t length)
{
    Digest sha1("sha1");
    FileRangeSource source(fd, 0, length, path);
    std::vector<std::uint8_t> buffer(256 * 1024);
    std::uint64_t seen = 0;
    for (;;) {
        const std::size_t got = source.read(buffer.data(), buffer.size());
        if (got == 0)
            break;
        sha1.update(buffer.data(), got);
        seen += got;
    }
    if (seen != length)
        throw IoError("\"" + path + "\" changed while it was being packed");
    return to_hex(sha1.finish());
}

void check_is_expanded_package(const std::vector<TreeItem>& items, const std::string& directory)
{
    for (const TreeItem& item : items)
        if (S_ISREG(item.st.st_mode) && (item.relative == "./PackageInfo" || item.relative == "./Distribution"))
            return;
    throw FormatError("\"" + directory
                      + "\" holds neither a PackageInfo nor a Distribution: it is not an expanded package");
}

// "./Scripts" or "./Foo.pkg/Scripts": where a component's scripts are, as --expand
// leaves them (a folder) or as they are stored (the archive).
bool is_component_scripts(const std::string& relative)
{
    const std::string rest = relative.substr(2);
    const auto slash = rest.find('/');
    if (slash == std::string::npos)
        return rest == "Scripts";
    return rest.compare(slash, std::string::npos, "/Scripts") == 0 && rest.substr(0, slash) != "Resources";
}

// The members a flat package holds as files, at the top or in a component's folder: a
// folder of that name would be stored as a folder, which no installer reads.
bool must_be_a_file(const std::string& relative)
{
    const std::string rest = relative.substr(2);
    const auto slash = rest.find('/');
    const std::string top = rest.substr(0, slash);
    const std::string name = slash == std::string::npos ? rest : rest.substr(slash + 1);
    if (slash != std::string::npos && (top == "Resources" || name.find('/') != std::string::npos))
        return false;
    return name == "Payload" || name == "Bom" || name == "PackageInfo"
        || (slash == std::string::npos && name == "Distribution");
}

bool lies_below(const std::string& relative, const std::string& folder)
{
    return relative.size() > folder.size() && relative.compare(0, folder.size(), folder) == 0
        && relative[folder.size()] == '/';
}

// The scripts folder packed as pkgbuild packs --scripts: a gzip'd odc cpio archive of
// the folder ("." first), owned by root, symbolic links kept as links, into an unlinked
// file beside the package.
xar::MemberSource pack_scripts(const std::vector<TreeItem>& items, const TreeItem& folder, const std::string& package,
                               std::vector<UniqueFd>& open_files)
{
    std::vector<TreeItem> scripts;
    for (const TreeItem& item : items) {
        if (&item != &folder && !lies_below(item.relative, folder.relative))
            continue;
        TreeItem entry = item;
        entry.relative = &item == &folder ? "." : "." + item.relative.substr(folder.relative.size());
        scripts.push_back(std::move(entry));
    }
    UniqueFd fd = anonymous_file_beside(package);
    FdSink sink(fd.get(), package);
    PayloadOptions options;
    options.root_ownership = true;
    const PayloadSummary summary = write_payload(scripts, options, sink);
    xar::MemberSource member;
    member.name = folder.relative.substr(2);
    member.mode = 0644;
    member.fd = fd.get();
    member.file_path = folder.absolute + " (packed)";
    member.file_length = summary.compressed_size;
    member.file_sha1 = summary.compressed_sha1;
    open_files.push_back(std::move(fd));
    return member;
}

// "./Payload" or "./Foo.pkg/Payload" as --expand-full leaves it: a folder.
bool is_component_payload(const TreeItem& item)
{
    if (!S_ISDIR(item.st.st_mode))
        return false;
    const std::string rest = item.relative.substr(2);
    const auto slash = rest.find('/');
    if (slash == std::string::npos)
        return rest == "Payload";
    return rest.compare(slash, std::string::npos, "/Payload") == 0 && rest.substr(0, slash) != "Resources";
}

// The folder holding a component member: "." or "./Foo.pkg".
std::string component_of(const std::string& relative)
{
    const auto slash = relative.rfind('/');
    return slash <= 1 ? std::string(".") : relative.substr(0, slash);
}

// The Payload folders repacked, and their Bom and PackageInfo, by the member path each replaces.
struct RepackedMembers {
    std::vector<RepackedPayload> repacked;
    std::map<std::string, std::size_t> by_member; // "./Foo.pkg/Payload" -> index of repacked
};

RepackedMembers repack_payloads(const std::vector<TreeItem>& items, const std::vector<const TreeItem*>& folders,
                                const std::string& package)
{
    RepackedMembers members;
    for (const TreeItem* folder : folders) {
        const std::string component = component_of(folder->relative);
        const auto info = std::find_if(items.begin(), items.end(), [&](const TreeItem& item) {
            return item.relative == component + "/PackageInfo" && S_ISREG(item.st.st_mode);
        });
        const bool has_bom = std::any_of(items.begin(), items.end(), [&](const TreeItem& item) {
            return item.relative == component + "/Bom" && S_ISREG(item.st.st_mode);
        });
        if (info == items.end() || !has_bom)
            throw FormatError("\"" + folder->absolute
                              + "\" has no PackageInfo and Bom beside it, to describe the payload packed again");
        const UniqueFd fd = open_member_file(*info);
        const std::string xml = read_small_fd(fd.get(), 16u << 20, info->absolute);
        members.repacked.push_back(repack_payload(folder->absolute, xml, package));
        const std::size_t index = members.repacked.size() - 1;
        members.by_member[folder->relative] = index;
        members.by_member[component + "/PackageInfo"] = index;
        members.by_member[component + "/Bom"] = index;
    }
    return members;
}

} // namespace

void flatten_package(const std::string& directory, const std::string& package, FlattenDepth depth)
{
    const std::vector<TreeItem> items = scan_tree(directory, TreeScanOptions{{}, {}});
    std::vector<const TreeItem*> script_folders;
    std::vector<const TreeItem*> payload_folders;
    for (const TreeItem& item : items) {
        if (item.relative == ".")
            continue;
        if (S_ISDIR(item.st.st_mode) && is_component_scripts(item.relative)) {
            script_folders.push_back(&item);
            continue;
        }
        if (depth == FlattenDepth::payloads_too && is_component_payload(item)) {
            payload_folders.push_back(&item);
            continue;
        }
        if (std::any_of(payload_folders.begin(), payload_folders.end(),
                        [&](const TreeItem* folder) { return lies_below(item.relative, folder->relative); }))
            continue; // the payload's own items: packed with it, links and all
        const bool in_scripts = std::any_of(script_folders.begin(), script_folders.end(), [&](const TreeItem* folder) {
            return lies_below(item.relative, folder->relative);
        });
        if (S_ISLNK(item.st.st_mode) && !in_scripts)
            throw IoError("\"" + item.absolute + "\" is a symbolic link (to \"" + item.link_target
                          + "\"); a flat package holds files and folders only, and links are not followed");
        if (!S_ISREG(item.st.st_mode) && !S_ISDIR(item.st.st_mode) && !S_ISLNK(item.st.st_mode))
            throw IoError("\"" + item.absolute + "\" is a device; a flat package holds files and folders only");
        if (S_ISDIR(item.st.st_mode) && must_be_a_file(item.relative))
            throw FormatError("\"" + item.absolute + "\" is a folder; a flat package holds "
                              + last_component(item.relative) + " as a file, and the installer would find none");
    }
    check_is_expanded_package(items, directory);

    const RepackedMembers repacked = repack_payloads(items, payload_folders, package);
    std::vector<UniqueFd> open_files;
    std::vector<xar::MemberSource> members;
    for (const TreeItem& item : items) {
        if (item.relative == ".")
            continue;
        if (const auto found = repacked.by_member.find(item.relative); found != repacked.by_member.end()) {
            const RepackedPayload& payload = repacked.repacked[found->second];
            xar::MemberSource member;
            member.name = item.relative.substr(2);
            member.mode = 0644;
            if (last_component(item.relative) == "Payload") {
                member.fd = payload.payload.get();
                member.file_path = item.absolute + " (packed)";
                member.file_length = payload.payload_length;
                member.file_sha1 = payload.payload_sha1;
            } else {
                member.compress = true;
                const bool bom = last_component(item.relative) == "Bom";
                member.bytes = bom
                    ? payload.bom
                    : std::vector<std::uint8_t>(payload.package_info.begin(), payload.package_info.end());
            }
            members.push_back(std::move(member));
            continue;
        }
        if (std::any_of(payload_folders.begin(), payload_folders.end(),
                        [&](const TreeItem* folder) { return lies_below(item.relative, folder->relative); }))
            continue; // packed with its folder
        if (std::find(script_folders.begin(), script_folders.end(), &item) != script_folders.end()) {
            members.push_back(pack_scripts(items, item, package, open_files));
            continue;
        }
        if (std::any_of(script_folders.begin(), script_folders.end(),
                        [&](const TreeItem* folder) { return lies_below(item.relative, folder->relative); }))
            continue; // packed with its folder
        xar::MemberSource member;
        member.name = item.relative.substr(2);
        member.mode = static_cast<std::uint32_t>(item.st.st_mode) & 07777;
        if (S_ISDIR(item.st.st_mode)) {
            member.directory = true;
            members.push_back(std::move(member));
            continue;
        }
        UniqueFd fd = open_member_file(item);
        const auto length = static_cast<std::uint64_t>(item.st.st_size);
        if (stored_as_is(member.name) || length > kLargestCompressedMember) {
            member.fd = fd.get();
            member.file_path = item.absolute;
            member.file_length = length;
            member.file_sha1 = sha1_of_file(fd.get(), item.absolute, length);
            open_files.push_back(std::move(fd));
        } else {
            member.compress = true;
            member.bytes.resize(static_cast<std::size_t>(length));
            FileRangeSource source(fd.get(), 0, length, item.absolute);
            read_exact(source, member.bytes.data(), member.bytes.size(), item.absolute.c_str());
        }
        members.push_back(std::move(member));
    }

    AtomicOutputFile out(package, 0644);
    xar::write_archive(out.fd(), out.temp_path(), xar::format_creation_time(std::time(nullptr)), members);
    out.commit();
}

} // namespace mactools
