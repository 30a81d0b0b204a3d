#include "installed_bundle_search.h"

#include "bom.h"
#include "dir_fd_walk.h"
#include "format_error.h"
#include "plist.h"
#include "posix_file.h"
#include "receipts_folder.h"
#include "safe_path.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace mactools {

namespace {

// A limit of the search was reached: the search ends with what it found.
struct SearchStopped {
    std::string reason;
};

bool ends_with(const std::string& text, const std::string& suffix)
{
    return text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Reads a regular file inside `dir_fd` without following a link; nullopt when it is
// missing, not a regular file, unreadable or bigger than `limit`.
// The regular file `name` in the folder open as `dir_fd`, never through a link, when it
// holds at most `limit` bytes; and its size.
std::optional<std::pair<UniqueFd, std::uint64_t>> open_regular_file_at(int dir_fd, const std::string& name,
                                                                       std::uint64_t limit)
{
    // O_NONBLOCK: a fifo planted in place of the file must not hang the search.
    UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        return std::nullopt;
    struct stat st { };
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit)
        return std::nullopt;
    return std::make_pair(std::move(fd), static_cast<std::uint64_t>(st.st_size));
}

std::optional<std::string> read_regular_file_at(int dir_fd, const std::string& name, std::uint64_t limit,
                                                const std::string& shown)
{
    auto opened = open_regular_file_at(dir_fd, name, limit);
    if (!opened)
        return std::nullopt;
    try {
        return read_small_fd(opened->first.get(), static_cast<std::size_t>(limit), shown);
    } catch (const IoError&) {
        return std::nullopt;
    }
}

class Search {
public:
    Search(int volume_fd, const std::string& volume, const BundleSearchLimits& limits,
           const std::vector<std::string>& ids)
        : volume_(volume), volume_fd_(duplicate_fd(volume_fd, volume)), limits_(limits), wanted_(ids.begin(), ids.end())
    {
    }

    std::map<std::string, std::vector<std::string>> take_found() { return std::move(found_); }
    bool done() const { return found_.size() == wanted_.size(); }

    // The bundle folders the receipts' Boms list.
    void search_receipts(const std::function<ReceiptsFolder()>& open_receipts)
    {
        if (!open_receipts)
            return;
        ReceiptsFolder folder;
        try {
            folder = open_receipts();
        } catch (const IoError&) {
            return; // a receipts folder that cannot be opened lists no bundles
        }
        if (!folder.fd.valid())
            return;
        std::vector<std::string> names = list(folder.fd.get(), folder.path);
        std::sort(names.begin(), names.end());
        std::size_t receipts = 0;
        for (const std::string& name : names) {
            if (done())
                return;
            if (name.front() == '.' || !ends_with(name, ".plist"))
                continue;
            if (++receipts > limits_.receipts_read)
                throw SearchStopped{"more than " + std::to_string(limits_.receipts_read) + " receipts"};
            search_receipt(folder, name.substr(0, name.size() - 6));
        }
    }

    // The bundles in a folder below the volume and in its subfolders that are not bundles.
    void search_folder(const std::vector<std::string>& folder)
    {
        std::optional<UniqueFd> fd = open_below_volume(folder);
        if (!fd)
            return;
        for (const std::string& name : sorted_names(fd->get(), folder)) {
            if (done())
                return;
            std::vector<std::string> child = folder;
            child.push_back(name);
            if (has_bundle_extension(name)) {
                examine(child);
                continue;
            }
            std::optional<UniqueFd> sub = open_child_folder(fd->get(), name);
            if (!sub)
                continue;
            for (const std::string& inner : sorted_names(sub->get(), child)) {
                if (done())
                    return;
                if (!has_bundle_extension(inner))
                    continue;
                std::vector<std::string> bundle = child;
                bundle.push_back(inner);
                examine(bundle);
            }
        }
    }

    // The names in Users that are real folders, in byte order.
    std::vector<std::string> user_names()
    {
        std::optional<UniqueFd> users = open_below_volume({"Users"});
        if (!users)
            return {};
        std::vector<std::string> names;
        for (const std::string& name : sorted_names(users->get(), {"Users"}))
            if (open_child_folder(users->get(), name))
                names.push_back(name);
        return names;
    }

private:
    std::string shown(const std::vector<std::string>& components) const
    {
        return volume_ + (volume_ == "/" ? "" : "/") + join_components(components);
    }

    std::vector<std::string> list(int dir_fd, const std::string& shown_path)
    {
        std::vector<std::string> names;
        try {
            names = folder_names(dir_fd, shown_path);
        } catch (const IoError&) {
            return {};
        }
        listed_ += names.size();
        if (listed_ > limits_.names_listed)
            throw SearchStopped{"more than " + std::to_string(limits_.names_listed) + " names listed"};
        return names;
    }

    std::vector<std::string> sorted_names(int dir_fd, const std::vector<std::string>& components)
    {
        std::vector<std::string> names = list(dir_fd, shown(components));
        std::sort(names.begin(), names.end());
        return names;
    }

    // The folder `name` inside `dir_fd` when it is a real folder (never a link).
    static std::optional<UniqueFd> open_child_folder(int dir_fd, const std::string& name)
    {
        UniqueFd fd = try_open_folder_at(dir_fd, name);
        if (!fd.valid())
            return std::nullopt;
        return fd;
    }

    std::optional<UniqueFd> open_below_volume(const std::vector<std::string>& components)
    {
        UniqueFd current = duplicate_fd(volume_fd_.get(), volume_);
        for (const std::string& part : components) {
            std::optional<UniqueFd> next = open_child_folder(current.get(), part);
            if (!next)
                return std::nullopt;
            current = std::move(*next);
        }
        return current;
    }

    void search_receipt(const ReceiptsFolder& folder, const std::string& identifier)
    {
        std::optional<Receipt> receipt;
        try {
            receipt = load_receipt(folder, identifier);
        } catch (const std::exception&) {
            return; // a receipt that cannot be read tells nothing about where bundles are
        }
        if (!receipt)
            return;
        const std::string bom_name = identifier + ".bom";
        const std::uint64_t allowed = std::min(limits_.receipt_bom_bytes, limits_.receipt_bom_total - bom_bytes_);
        const auto bom = open_regular_file_at(folder.fd.get(), bom_name, allowed);
        if (!bom)
            return;
        bom_bytes_ += bom->second;
        if (bom_bytes_ >= limits_.receipt_bom_total)
            throw SearchStopped{"more than " + describe_size(limits_.receipt_bom_total) + " of receipt Boms"};
        std::vector<std::string> prefix;
        try {
            prefix = safe_components(receipt->install_prefix);
        } catch (const FormatError&) {
            return;
        }
        // The receipt's Bom is read a piece at a time; only its bundle folders are kept.
        std::vector<std::vector<std::string>> bundles;
        try {
            const bom::BomBytes bytes(bom->first.get(), bom->second);
            bom::for_each_entry(bytes, budget_, [&](const bom::Entry& entry) {
                if (entry.type != bom::EntryType::Directory)
                    return;
                std::vector<std::string> parts;
                try {
                    parts = safe_components(entry.path);
                } catch (const FormatError&) {
                    return;
                }
                if (parts.empty() || !has_bundle_extension(parts.back()))
                    return;
                std::vector<std::string> bundle = prefix;
                bundle.insert(bundle.end(), parts.begin(), parts.end());
                bundles.push_back(std::move(bundle));
            });
        } catch (const LimitError& error) {
            throw SearchStopped{error.what()};
        } catch (const std::exception&) {
            return;
        }
        for (const std::vector<std::string>& bundle : bundles) {
            if (done())
                return;
            examine(bundle);
        }
    }

    // Reads the identifier of the bundle at `components` and records it when wanted.
    void examine(const std::vector<std::string>& components)
    {
        if (!examined_.insert(components).second)
            return;
        if (examined_.size() > limits_.bundles_examined)
            throw SearchStopped{"more than " + std::to_string(limits_.bundles_examined) + " bundles examined"};
        std::optional<UniqueFd> bundle = open_below_volume(components);
        if (!bundle)
            return;
        const std::optional<std::string> id = bundle_identifier(bundle->get(), components);
        if (!id || !wanted_.count(*id) || found_.count(*id))
            return;
        found_.emplace(*id, components);
    }

    // CFBundleIdentifier from Contents/Info.plist (applications, plug-ins) or
    // Resources/Info.plist (frameworks).
    std::optional<std::string> bundle_identifier(int bundle_fd, const std::vector<std::string>& components) const
    {
        for (const char* folder : {"Contents", "Resources"}) {
            std::optional<UniqueFd> fd = open_child_folder(bundle_fd, folder);
            if (!fd)
                continue;
            const std::optional<std::string> text = read_regular_file_at(
                fd->get(), "Info.plist", limits_.info_plist_bytes, shown(components) + "/" + folder + "/Info.plist");
            if (!text)
                continue;
            try {
                ResourceLimits plist_limits;
                plist_limits.plist_bytes = limits_.info_plist_bytes * 4;
                plist_limits.plist_objects = 100'000;
                plist_limits.plist_depth = 64;
                const plist::Value info = plist::parse(reinterpret_cast<const std::uint8_t*>(text->data()),
                                                       text->size(), ResourceBudget(plist_limits));
                const plist::Value* id = info.get("CFBundleIdentifier");
                if (id && id->kind == plist::Value::Kind::String && !id->text.empty())
                    return id->text;
            } catch (const std::exception&) {
            }
            return std::nullopt;
        }
        return std::nullopt;
    }

    std::string volume_;
    UniqueFd volume_fd_;
    BundleSearchLimits limits_;
    std::set<std::string> wanted_;
    std::map<std::string, std::vector<std::string>> found_;
    std::set<std::vector<std::string>> examined_;
    std::size_t listed_ = 0;
    std::uint64_t bom_bytes_ = 0;
    ResourceBudget budget_;
};

} // namespace

bool has_bundle_extension(const std::string& name)
{
    static const std::array<const char*, 16> extensions
        = {".app",    ".appex",    ".bundle",      ".component", ".driver",  ".framework",       ".kext", ".mdimporter",
           ".plugin", ".prefPane", ".qlgenerator", ".saver",     ".service", ".systemextension", ".wdgt", ".xpc"};
    for (const char* extension : extensions)
        if (ends_with(name, extension))
            return true;
    return false;
}

InstalledBundleSearch::InstalledBundleSearch(int volume_fd, std::string volume, BundleSearchPlaces places,
                                             const BundleSearchLimits& limits)
    : volume_fd_(duplicate_fd(volume_fd, volume)), volume_(std::move(volume)), places_(std::move(places)),
      limits_(limits)
{
}

std::map<std::string, std::vector<std::string>> InstalledBundleSearch::find(
    const std::vector<std::string>& ids, const std::function<void(const std::string&)>& note)
{
    Search search(volume_fd_.get(), volume_, limits_, ids);
    if (ids.empty())
        return {};
    try {
        search.search_receipts(places_.receipts);
        std::vector<std::vector<std::string>> folders = {{"Applications"}};
        for (const std::string& user : search.user_names()) {
            folders.push_back({"Users", user, "Applications"});
            folders.push_back({"Users", user, "Desktop"});
        }
        for (std::string extra : places_.extra_folders) {
            while (!extra.empty() && extra.front() == '/')
                extra.erase(0, 1);
            folders.push_back(safe_components(extra));
        }
        for (const auto& folder : folders) {
            if (search.done())
                break;
            search.search_folder(folder);
        }
    } catch (const SearchStopped& stopped) {
        note("the search for installed bundles stopped after " + stopped.reason);
    }
    return search.take_found();
}

} // namespace mactools
