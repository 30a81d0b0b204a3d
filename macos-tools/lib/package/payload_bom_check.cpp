#include "payload_bom_check.h"

#include "bom.h"
#include "format_error.h"
#include "path_rules.h"
#include "resource_budget.h"
#include "safe_path.h"

#include <algorithm>
#include <optional>
#include <sys/stat.h>
#include <unordered_map>
#include <utility>

namespace mactools {

namespace {

std::string shown(const std::string& normal)
{
    return "\"" + bom::printable(normal.empty() ? "." : "./" + normal) + "\"";
}

std::uint32_t bom_type(const bom::Entry& entry)
{
    switch (entry.type) {
    case bom::EntryType::File: return S_IFREG;
    case bom::EntryType::Directory: return S_IFDIR;
    case bom::EntryType::Symlink: return S_IFLNK;
    case bom::EntryType::Device: return (entry.mode & S_IFMT) == S_IFBLK ? S_IFBLK : S_IFCHR;
    }
    return 0;
}

const char* kind_name(std::uint32_t type)
{
    switch (type) {
    case S_IFREG: return "file";
    case S_IFDIR: return "folder";
    case S_IFLNK: return "symbolic link";
    case S_IFCHR: return "character device";
    case S_IFBLK: return "block device";
    case S_IFIFO: return "named pipe";
    case S_IFSOCK: return "socket";
    default: return "unknown type";
    }
}

} // namespace

PayloadBomCheck::PayloadBomCheck(const bom::BomBytes& bom)
{
    ResourceBudget budget;
    bool ordered = true;
    bom::for_each_entry(
        bom, budget,
        [&](const bom::Entry& entry) {
            // The reader has checked the path: "." or "./…/name".
            const std::string_view name
                = entry.parent_id == 0 ? std::string_view(entry.path) : bom::base_name(entry.path);
            if (names_.size() + name.size() > 0xFFFFFFFFu || name.size() > 0xFFFFu)
                throw FormatError("the Bom lists more path text than can be checked");
            Expected expected{};
            expected.parent_id = entry.parent_id;
            expected.id = entry.id;
            expected.name = static_cast<std::uint32_t>(names_.size());
            expected.name_length = static_cast<std::uint16_t>(name.size());
            expected.type = static_cast<std::uint8_t>(bom_type(entry) >> 12);
            names_ += name;
            if (!entries_.empty() && ordered) {
                const Expected& before = entries_.back();
                ordered = std::make_pair(before.parent_id, name_of(before)) < std::make_pair(entry.parent_id, name);
            }
            entries_.push_back(expected);
            if (entry.parent_id == 0) {
                root_id_ = entry.id;
                has_root_ = true;
            }
        },
        [this](std::size_t count, std::size_t) { entries_.reserve(count); });
    // The Bom's own order (folder, then name) is the order looked up in; a writer that
    // kept another has its entries sorted here.
    if (!ordered)
        std::sort(entries_.begin(), entries_.end(), [this](const Expected& a, const Expected& b) {
            return std::make_pair(a.parent_id, name_of(a)) < std::make_pair(b.parent_id, name_of(b));
        });
}

PayloadBomCheck::Expected* PayloadBomCheck::find(std::uint32_t parent_id, std::string_view name)
{
    const auto key = std::make_pair(parent_id, name);
    const auto found = std::lower_bound(entries_.begin(), entries_.end(), key,
                                        [this](const Expected& a, const std::pair<std::uint32_t, std::string_view>& b) {
                                            return std::make_pair(a.parent_id, name_of(a)) < b;
                                        });
    if (found == entries_.end() || found->parent_id != parent_id || name_of(*found) != name)
        return nullptr;
    return &*found;
}

std::optional<std::uint32_t> PayloadBomCheck::folder_id(const std::vector<std::string>& parts)
{
    std::string folder;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        folder += (i ? "/" : "") + parts[i];
    if (has_last_folder_ && folder == last_folder_)
        return last_folder_id_;
    if (!has_root_)
        return std::nullopt;
    std::uint32_t id = root_id_;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const Expected* step = find(id, parts[i]);
        if (!step)
            return std::nullopt;
        id = step->id;
    }
    last_folder_ = std::move(folder);
    last_folder_id_ = id;
    has_last_folder_ = true;
    return id;
}

void PayloadBomCheck::check_entry(const std::string& name, std::uint32_t type)
{
    if (type == 0)
        type = S_IFREG; // old cpio writers leave the type bits of plain files out
    const std::vector<std::string> parts = safe_components(name);
    std::string normal;
    for (const std::string& part : parts)
        normal += (normal.empty() ? "" : "/") + part;
    Expected* found = nullptr;
    if (parts.empty()) {
        found = find(0, bom::kRootName);
    } else if (const auto folder = folder_id(parts)) {
        found = find(*folder, parts.back());
    }
    if (!found)
        throw FormatError("the payload holds " + shown(normal) + ", which its Bom does not list");
    const std::uint32_t listed = std::uint32_t{found->type} << 12;
    if (listed != type)
        throw FormatError("the payload holds " + shown(normal) + " (" + kind_name(type) + ") but its Bom lists it as "
                          + kind_name(listed));
    found->seen = 1;
}

void PayloadBomCheck::check_complete() const
{
    std::size_t missing = 0;
    for (const Expected& expected : entries_)
        if (!expected.seen && expected.parent_id != 0)
            ++missing;
    if (missing == 0)
        return;
    // Named: the least of the paths missing, put together from the folders' ids.
    std::unordered_map<std::uint32_t, std::size_t> position_of_id;
    for (std::size_t i = 0; i < entries_.size(); ++i)
        position_of_id.emplace(entries_[i].id, i);
    const auto path_of = [&](const Expected& expected) {
        std::string path(name_of(expected));
        for (auto at = position_of_id.find(expected.parent_id);
             at != position_of_id.end() && entries_[at->second].parent_id != 0;
             at = position_of_id.find(entries_[at->second].parent_id))
            path = std::string(name_of(entries_[at->second])) + "/" + path;
        return path;
    };
    std::optional<std::string> first;
    for (const Expected& expected : entries_) {
        if (expected.seen || expected.parent_id == 0)
            continue;
        std::string path = path_of(expected);
        if (!first || path < *first)
            first = std::move(path);
    }
    std::string message = "the Bom lists " + shown(*first);
    if (missing > 1)
        message += " and " + std::to_string(missing - 1) + " more path" + (missing > 2 ? "s" : "");
    throw FormatError(message + " that the payload does not hold");
}

} // namespace mactools
