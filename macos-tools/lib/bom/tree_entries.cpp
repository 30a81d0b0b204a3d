#include "tree_entries.h"

#include "cksum.h"
#include "format_error.h"
#include "macho_scan.h"
#include "posix_file.h"
#include "tree_scan.h"

#include <cerrno>
#include <cstdint>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace mactools::bom {

namespace {

void apply_owners(Entry& entry, const EntryOwners& owners)
{
    if (owners.uid)
        entry.uid = *owners.uid;
    if (owners.gid)
        entry.gid = *owners.gid;
}

// A file's size, cksum and architectures, from one pass over its bytes.
void read_file_facts(const TreeItem& item, Entry& entry)
{
    const UniqueFd fd = open_scanned_file(item.absolute, item.st);
    Cksum sum;
    MachOScanner scanner;
    std::vector<std::uint8_t> buffer(256 * 1024);
    std::uint64_t size = 0;
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw_errno("cannot read", item.absolute);
        if (got == 0)
            break;
        sum.update(buffer.data(), static_cast<std::size_t>(got));
        scanner.update(buffer.data(), static_cast<std::size_t>(got));
        size += static_cast<std::uint64_t>(got);
    }
    entry.size = size;
    entry.checksum = sum.finish();
    scanner.finish(entry);
}

std::uint64_t number(const std::string& text, int base, const std::string& what, std::size_t line,
                     std::uint64_t largest = 0xFFFFFFFFu)
{
    if (text.empty() || text.find_first_not_of(base == 8 ? "01234567" : "0123456789") != std::string::npos)
        throw FormatError("file listing, line " + std::to_string(line) + ": the " + what + " \"" + text
                          + "\" is no number");
    const auto out_of_range = [&] {
        return FormatError("file listing, line " + std::to_string(line) + ": the " + what + " \"" + text
                           + "\" is out of range");
    };
    std::uint64_t value = 0;
    try {
        value = std::stoull(text, nullptr, base);
    } catch (const std::exception&) {
        throw out_of_range();
    }
    if (value > largest)
        throw out_of_range();
    return value;
}

std::vector<std::string> fields_of(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

Entry listing_entry(const std::string& line, std::size_t number_of_line)
{
    const std::vector<std::string> fields = fields_of(line);
    const auto wrong = [&](const std::string& why) {
        return FormatError("file listing, line " + std::to_string(number_of_line) + ": " + why
                           + " (lines are lsbom's: PATH MODE UID/GID [SIZE CKSUM [TARGET] | DEVICE], tab-separated)");
    };
    if (fields.size() < 3)
        throw wrong("fewer than three columns");
    // A line may end in CR LF. A second carriage return before it (a link's target ending in
    // one) could not be listed again as it was read: the next reading would take it for the
    // line's end. Carriage returns inside a line stay, as in a folder's "Icon\r" file.
    if (line.back() == '\r')
        throw wrong("a carriage return at the end of the line");
    Entry entry;
    entry.path = fields[0];
    if (entry.path != "." && entry.path.compare(0, 2, "./") != 0)
        throw wrong("the path \"" + entry.path + "\" does not start with \"./\"");
    entry.mode = static_cast<std::uint16_t>(number(fields[1], 8, "mode", number_of_line, 0177777));
    const std::size_t slash = fields[2].find('/');
    if (slash == std::string::npos)
        throw wrong("the owner \"" + fields[2] + "\" is not UID/GID");
    entry.uid = static_cast<std::uint32_t>(number(fields[2].substr(0, slash), 10, "uid", number_of_line));
    entry.gid = static_cast<std::uint32_t>(number(fields[2].substr(slash + 1), 10, "gid", number_of_line));
    // The kind is the line's, as lsbom's line follows the record's type (a Mac-made Bom may
    // record a file whose mode says folder).
    switch (fields.size()) {
    case 3: entry.type = EntryType::Directory; break;
    case 4: entry.type = EntryType::Device; break;
    case 5: entry.type = EntryType::File; break;
    case 6: entry.type = EntryType::Symlink; break;
    default: throw wrong(std::to_string(fields.size()) + " columns");
    }
    if (entry.type == EntryType::Device)
        entry.device = static_cast<std::uint32_t>(number(fields[3], 10, "device", number_of_line));
    if (entry.type == EntryType::File || entry.type == EntryType::Symlink) {
        entry.size = number(fields[3], 10, "size", number_of_line, UINT64_MAX);
        entry.checksum = static_cast<std::uint32_t>(number(fields[4], 10, "checksum", number_of_line));
    }
    if (entry.type == EntryType::Symlink)
        entry.link_target = fields[5];
    return entry;
}

} // namespace

std::vector<Entry> tree_entries(const std::string& root, const EntryOwners& owners)
{
    TreeScanOptions options;
    options.excluded_names.clear();
    std::vector<Entry> entries;
    for (const TreeItem& item : scan_tree(root, options)) {
        Entry entry;
        entry.path = item.relative;
        entry.mode = static_cast<std::uint16_t>(item.st.st_mode);
        entry.uid = item.st.st_uid;
        entry.gid = item.st.st_gid;
        entry.mtime = static_cast<std::uint32_t>(item.st.st_mtime);
        if (S_ISDIR(item.st.st_mode)) {
            entry.type = EntryType::Directory;
        } else if (S_ISLNK(item.st.st_mode)) {
            entry.type = EntryType::Symlink;
            entry.link_target = item.link_target;
            entry.size = item.link_target.size();
            entry.checksum = cksum(item.link_target.data(), item.link_target.size());
        } else if (S_ISREG(item.st.st_mode)) {
            entry.type = EntryType::File;
            read_file_facts(item, entry);
        } else {
            entry.type = EntryType::Device;
            // A Mac's device numbers hold the major number in the top byte.
            entry.device = (static_cast<std::uint32_t>(major(item.st.st_rdev)) << 24)
                | (static_cast<std::uint32_t>(minor(item.st.st_rdev)) & 0xFFFFFFu);
        }
        apply_owners(entry, owners);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<Entry> listing_entries(const std::string& listing, const EntryOwners& owners)
{
    std::vector<Entry> entries;
    std::size_t start = 0, line_number = 0;
    while (start < listing.size()) {
        std::size_t end = listing.find('\n', start);
        if (end == std::string::npos)
            end = listing.size();
        ++line_number;
        std::string line = listing.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        start = end + 1;
        if (line.empty())
            continue;
        entries.push_back(listing_entry(line, line_number));
        apply_owners(entries.back(), owners);
    }
    return entries;
}

} // namespace mactools::bom
