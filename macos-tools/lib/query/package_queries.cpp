#include "package_queries.h"

#include "anonymous_file.h"
#include "bom.h"
#include "cpio_extractor.h"
#include "dir_fd_walk.h"
#include "flat_package.h"
#include "format_error.h"
#include "package_info.h"
#include "path_parts.h"
#include "payload_decoder.h"
#include "plist.h"
#include "posix_file.h"
#include "receipt_queries.h"
#include "resource_budget.h"
#include "safe_path.h"
#include "xar_archive.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace mactools::queries {

using mactools::FlatPackage;

namespace {

std::string without_leading_slash(std::string location)
{
    while (!location.empty() && location.front() == '/')
        location.erase(0, 1);
    return location;
}

// Only components that describe an installable package count for the info queries.
std::vector<const mactools::Component*> described_components(const FlatPackage& package)
{
    std::vector<const mactools::Component*> out;
    for (const auto& component : package.components())
        if (component.package_info)
            out.push_back(&component);
    if (out.empty())
        throw mactools::FormatError("the package holds no PackageInfo");
    return out;
}

// Temporary files written for --bom, removed again unless the command completes.
class WrittenFiles {
public:
    WrittenFiles() = default;
    WrittenFiles(const WrittenFiles&) = delete;
    WrittenFiles& operator=(const WrittenFiles&) = delete;
    ~WrittenFiles()
    {
        if (!kept_)
            for (const std::string& name : names_)
                ::unlink(name.c_str());
    }

    void add(std::string name) { names_.push_back(std::move(name)); }
    const std::vector<std::string>& names() const { return names_; }
    void keep() { kept_ = true; }

private:
    std::vector<std::string> names_;
    bool kept_ = false;
};

// A fresh file only this user can read, under a name nobody could predict, open.
mactools::UniqueFd create_temporary_bom(const std::string& temp_folder, WrittenFiles& written)
{
    std::string pattern = temp_folder + "/pkgutil.XXXXXX.bom";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
    if (fd < 0)
        mactools::throw_errno("cannot create a temporary file", pattern);
    mactools::UniqueFd owned(fd);
    written.add(name.data());
    return owned;
}

} // namespace

// Every command makes one budget: the limits on what it reads, and on the path text it
// prints summed over all the components of the package.

// The largest Bom member --payload-files holds in memory (a package of some 150,000 paths).
constexpr std::uint64_t kHeldBom = 16u << 20;

int payload_files(const std::string& path, const std::string& temp_folder, const QueryOutput& output)
{
    mactools::ResourceBudget budget;
    const FlatPackage package(path, budget);
    std::vector<const mactools::Component*> listed;
    for (const auto& component : package.components())
        if (component.bom)
            listed.push_back(&component);
    // Nothing is printed from a package whose Boms cannot all be read: a package of one
    // Bom is checked whole before its paths are printed as they are put together; the
    // paths of several are gathered first. A Bom larger than kHeldBom is inflated into a
    // nameless file and read from there a piece at a time, never held whole; a smaller one
    // is read faster from memory.
    constexpr std::size_t kPrintAt = 1 << 16;
    const bool stream = listed.size() == 1;
    std::string out;
    for (const auto* component : listed) {
        std::vector<std::uint8_t> held;
        mactools::UniqueFd file;
        std::uint64_t size = 0;
        if (component->bom->data && component->bom->data->size <= kHeldBom) {
            held = package.read_bom(*component);
            size = held.size();
        } else {
            file = mactools::anonymous_file_in(temp_folder);
            size = package.copy_bom(*component, file.get());
        }
        const mactools::bom::BomBytes bytes = file.valid() ? mactools::bom::BomBytes(file.get(), size)
                                                           : mactools::bom::BomBytes(held.data(), held.size());
        mactools::bom::for_each_entry(
            bytes, budget,
            [&](const mactools::bom::Entry& entry) {
                out += entry.path;
                out += '\n';
                if (stream && out.size() >= kPrintAt) {
                    output.out(out);
                    out.clear();
                }
            },
            [&](std::size_t count, std::size_t path_bytes) {
                if (!stream)
                    out.reserve(out.size() + path_bytes + count);
            });
    }
    output.out(out);
    return 0;
}

int package_info(const std::string& path, const QueryOutput& output)
{
    const mactools::ResourceBudget budget;
    const FlatPackage package(path, budget);
    std::string out;
    for (const auto* component : described_components(package)) {
        const mactools::PackageInfo info = package.read_package_info(*component);
        if (!out.empty())
            out += '\n';
        out += "package-id: " + info.identifier + "\n" + "version: " + info.version + "\n"
            + "location: " + without_leading_slash(info.install_location) + "\n";
    }
    output.out(out);
    return 0;
}

int package_info_plist(const std::string& path, const QueryOutput& output)
{
    const mactools::ResourceBudget budget;
    const FlatPackage package(path, budget);
    std::vector<mactools::plist::Value> dicts;
    for (const auto* component : described_components(package)) {
        const mactools::PackageInfo info = package.read_package_info(*component);
        auto dict = mactools::plist::Value::new_dict();
        dict.set("install-location", mactools::plist::Value::string(without_leading_slash(info.install_location)));
        dict.set("pkg-version", mactools::plist::Value::string(info.version));
        dict.set("pkgid", mactools::plist::Value::string(info.identifier));
        dicts.push_back(std::move(dict));
    }
    if (dicts.size() == 1) {
        output.out(mactools::plist::write_xml(dicts.front()));
    } else {
        mactools::plist::Value array;
        array.kind = mactools::plist::Value::Kind::Array;
        array.array = std::move(dicts);
        output.out(mactools::plist::write_xml(array));
    }
    return 0;
}

// Every Bom is written to its file (size-checked, all of them together held to the size
// one Bom may have) and read through from there as lsbom would, never held whole; a package
// refused for any of its Boms leaves none of the files behind, and the files kept are
// exactly the ones printed.
int extract_bom(const std::string& path, const std::string& temp_folder, const QueryOutput& output)
{
    mactools::ResourceBudget budget;
    const FlatPackage package(path, budget);
    if (std::none_of(package.components().begin(), package.components().end(),
                     [](const mactools::Component& component) { return component.bom != nullptr; }))
        throw mactools::FormatError("the package holds no Bom");
    WrittenFiles written;
    for (const auto& component : package.components()) {
        if (!component.bom)
            continue;
        budget.bom_bytes().spend(component.bom->data ? component.bom->data->size : 0);
        const mactools::UniqueFd file = create_temporary_bom(temp_folder, written);
        const std::uint64_t size = package.copy_bom(component, file.get());
        const mactools::bom::BomBytes bytes(file.get(), size);
        mactools::bom::for_each_entry(bytes, budget, [](mactools::bom::Entry&) {});
    }
    std::string out;
    for (const std::string& name : written.names())
        out += name + "\n";
    output.out(out);
    written.keep();
    return 0;
}

namespace {

// A component's own member (`name` at the top, or in a component folder), not one of Resources.
bool is_component_member(const std::vector<std::string>& parts, const char* name)
{
    return parts.back() == name && (parts.size() == 1 || (parts.size() == 2 && parts[0] != "Resources"));
}

bool is_scripts_member(const std::vector<std::string>& parts)
{
    return is_component_member(parts, "Scripts");
}

// What a payload may write beyond its PackageInfo's install-kbytes: the rounding of that
// figure, and the folders and links it does not count.
constexpr std::uint64_t kPayloadSlack = 1 * mactools::kMiB;

// Opens, below `root_fd`, the folder holding the member named by `parts`, making the
// folders that are missing; never goes through a link (O_NOFOLLOW on every step).
mactools::UniqueFd open_member_parent(int root_fd, const std::vector<std::string>& parts, const std::string& root)
{
    mactools::UniqueFd current = mactools::duplicate_fd(root_fd, root);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string where = root + "/" + mactools::join_components(parts, i + 1);
        if (::mkdirat(current.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST)
            mactools::throw_errno("cannot create", where);
        current = mactools::open_folder_at(current.get(), parts[i], where);
    }
    return current;
}

// A component's Scripts archive unpacked into the folder `name` made in `parent`, by the
// installer's extractor (descriptors only, no escapes, no links the archive made
// followed), held to the scripts limits and to what is left of the expansion's budget.
void unpack_scripts(const FlatPackage& package, const mactools::xar::FileEntry& file, int parent,
                    const std::string& name, const std::string& where, const mactools::ResourceLimits& limits,
                    mactools::Allowance& written)
{
    if (::mkdirat(parent, name.c_str(), 0755) != 0)
        mactools::throw_errno("cannot create", where);
    const mactools::UniqueFd folder = mactools::open_folder_at(parent, name, where);
    auto member = package.archive().open_member(file);
    mactools::PayloadDecoder decoded(*member);
    mactools::ExtractOptions options;
    options.max_entries = limits.scripts_entries;
    const std::uint64_t left = written.limit() - written.used();
    options.max_bytes = std::max<std::uint64_t>(1, std::min<std::uint64_t>(limits.scripts_bytes, left));
    const mactools::ExtractSummary summary = mactools::extract_cpio_at(decoded, folder.get(), where, options);
    written.spend(summary.bytes);
}

// A component's Payload unpacked by --expand-full into the folder `name` made in
// `parent`, by the same extractor as Scripts (setuid and setgid bits dropped, owners
// not set), held to what its PackageInfo says it installs: a payload of a few kilobytes
// can claim gigabytes, and a package that states its size honestly writes no more.
void unpack_payload(const FlatPackage& package, const mactools::xar::FileEntry& file,
                    const std::vector<std::string>& parts, int parent, const std::string& where,
                    const mactools::ResourceLimits& limits)
{
    const std::string folder = parts.size() == 2 ? parts[0] : std::string();
    const auto& components = package.components();
    const auto component = std::find_if(components.begin(), components.end(), [&](const mactools::Component& c) {
        return c.folder == folder && c.package_info != nullptr;
    });
    if (component == components.end())
        throw mactools::FormatError("the payload \"" + mactools::join_components(parts)
                                    + "\" belongs to no component with a PackageInfo; its size is not known, so it "
                                      "is not unpacked");
    const mactools::PackageInfo info = package.read_package_info(*component);
    if (::mkdirat(parent, parts.back().c_str(), 0755) != 0)
        mactools::throw_errno("cannot create", where);
    const mactools::UniqueFd out = mactools::open_folder_at(parent, parts.back(), where);
    auto member = package.archive().open_member(file);
    mactools::PayloadDecoder decoded(*member);
    mactools::ExtractOptions options;
    options.max_entries = std::min<std::uint64_t>(limits.bom_entries, info.number_of_files + 1);
    options.max_bytes = std::max<std::uint64_t>(1, info.install_kbytes * 1024 + kPayloadSlack);
    try {
        mactools::extract_cpio_at(decoded, out.get(), where, options);
    } catch (const mactools::LimitError& e) {
        throw mactools::LimitError(std::string(e.what()) + ", more than the PackageInfo of \""
                                   + mactools::join_components(parts) + "\" says it installs ("
                                   + std::to_string(info.number_of_files) + " files, "
                                   + std::to_string(info.install_kbytes) + " KiB)");
    }
}

// The folder holding `directory` (as given: its own last component is made here) and that
// last component's name.
std::pair<mactools::UniqueFd, std::string> open_output_parent(const std::string& directory)
{
    const std::string trimmed = mactools::without_trailing_slashes(directory);
    const std::string parent = mactools::parent_folder(trimmed);
    const std::string name = mactools::last_component(trimmed);
    if (name.empty() || name == "." || name == ".." || name == "/")
        throw mactools::IoError("\"" + directory + "\" names no new folder; give a path that does not exist");
    return {mactools::open_folder(parent), name};
}

} // namespace

// The members are written into a private folder made beside `directory` and renamed into
// place when all are written, so a package refused half-way leaves nothing behind. That
// folder is made and opened through the descriptor of the folder that holds it, and
// everything below is written through descriptors, never a path looked up again: the
// folder may belong to someone who swaps links in while root expands into it. What is
// written is held to a byte budget.
int expand(const std::string& path, const std::string& directory, ExpandDepth depth)
{
    const mactools::ResourceBudget budget;
    const FlatPackage package(path, budget);
    auto [parent, final_name] = open_output_parent(directory);
    struct stat st { };
    if (::fstatat(parent.get(), final_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        throw mactools::IoError("\"" + directory + "\" already exists; give a path that does not");
    const std::uint64_t package_size = mactools::file_size(package.archive().fd(), path);
    mactools::Allowance written(package_size + budget.limits().expand_extra_bytes, mactools::Allowance::Unit::Bytes,
                                "expanding the package would write",
                                "(the package's own size and the expansion allowance)");
    mactools::UniqueFd root;
    std::string staging_name;
    for (unsigned attempt = 0; !root.valid(); ++attempt) {
        if (attempt > 100)
            throw mactools::IoError("cannot create a folder beside \"" + directory + "\"");
        staging_name = "." + final_name + ".expanding." + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        mactools::make_folder_at(parent.get(), staging_name, root, directory + " (staging)");
    }
    const std::string staging = directory + " (staging)";
    try {
        if (::fchmod(root.get(), 0755) != 0)
            mactools::throw_errno("cannot set the mode of", staging);
        std::vector<std::uint8_t> buffer(256 * 1024);
        for (const auto& file : package.archive().toc().files) {
            const std::vector<std::string> parts = mactools::safe_components(file.path);
            if (parts.empty())
                throw mactools::FormatError("member with an empty name");
            const std::string target = directory + "/" + mactools::join_components(parts);
            if (file.type != "directory" && file.type != "file")
                continue; // links and special files of the container have no place in an expansion
            const mactools::UniqueFd member_parent = open_member_parent(root.get(), parts, staging);
            if (file.type == "directory") {
                if (::mkdirat(member_parent.get(), parts.back().c_str(), 0755) != 0 && errno != EEXIST)
                    mactools::throw_errno("cannot create", target);
                continue;
            }
            if (is_scripts_member(parts) && file.data) {
                unpack_scripts(package, file, member_parent.get(), parts.back(), target, budget.limits(), written);
                continue;
            }
            if (depth == ExpandDepth::payloads_too && is_component_member(parts, "Payload") && file.data) {
                unpack_payload(package, file, parts, member_parent.get(), target, budget.limits());
                continue;
            }
            mactools::UniqueFd out(::openat(member_parent.get(), parts.back().c_str(),
                                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
            if (!out.valid())
                mactools::throw_errno("cannot create", target);
            if (!file.data)
                continue; // a file stored without <data> is an empty file
            auto source = package.archive().open_member(file);
            for (;;) {
                const std::size_t got = source->read(buffer.data(), buffer.size());
                if (got == 0)
                    break;
                written.spend(got);
                mactools::write_all(out.get(), buffer.data(), got, target);
            }
        }
        // The name must still be the folder written into: one swapped in is not moved into place.
        struct stat held {
        }, there{};
        if (::fstat(root.get(), &held) != 0
            || ::fstatat(parent.get(), staging_name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0
            || mactools::file_id(held) != mactools::file_id(there))
            throw mactools::IoError("the folder being expanded into beside \"" + directory
                                    + "\" was moved or replaced while it was written");
        if (::renameat2(parent.get(), staging_name.c_str(), parent.get(), final_name.c_str(), RENAME_NOREPLACE) != 0)
            mactools::throw_errno("cannot move the expanded package to", directory);
    } catch (...) {
        try {
            mactools::remove_tree_at(parent.get(), staging_name, staging);
        } catch (...) {
        }
        throw;
    }
    return 0;
}

namespace commands {

namespace {

bool is_regular_file(const std::string& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A package-or-identifier operand that holds a "/" names a file: when no package file is
// there, that is the answer, rather than a look-up of an identifier no package can have.
bool names_package_file(const std::string& operand)
{
    if (is_regular_file(operand))
        return true;
    if (operand.find('/') == std::string::npos)
        return false;
    struct stat st { };
    if (::stat(operand.c_str(), &st) != 0)
        throw std::runtime_error(std::strerror(errno));
    throw std::runtime_error("not a package file");
}

} // namespace

int package_info(const Query& query, const QueryOutput& output)
{
    const std::string& operand = query.operands.at(0);
    return names_package_file(operand) ? queries::package_info(operand, output)
                                       : receipt_info(query.receipts, query.volume, {operand, query.regexp}, output);
}

int package_info_plist(const Query& query, const QueryOutput& output)
{
    const std::string& operand = query.operands.at(0);
    return names_package_file(operand)
        ? queries::package_info_plist(operand, output)
        : receipt_info_plist(query.receipts, query.volume, {operand, query.regexp}, output);
}

int payload_files(const Query& query, const QueryOutput& output)
{
    return queries::payload_files(query.operands.at(0), query.temp_folder, output);
}

int bom(const Query& query, const QueryOutput& output)
{
    return extract_bom(query.operands.at(0), query.temp_folder, output);
}

int expand(const Query& query, const QueryOutput&)
{
    return queries::expand(query.operands.at(0), query.operands.at(1), ExpandDepth::scripts);
}

int expand_full(const Query& query, const QueryOutput&)
{
    return queries::expand(query.operands.at(0), query.operands.at(1), ExpandDepth::payloads_too);
}

} // namespace commands

} // namespace mactools::queries
