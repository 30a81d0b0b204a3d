#include "listing.h"

#include "layout.h"
#include "mac_accounts.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace mactools::bom {

namespace {

constexpr std::string_view kColumnCharacters = "fFmMuUgG/?sSctTlL012";
constexpr char kSeparator = '\t';

std::string octal(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%o", value);
    return text;
}

std::string symbolic_mode(std::uint16_t mode)
{
    std::string text(10, '-');
    switch (mode & layout::kModeTypeMask) {
    case 0040000: text[0] = 'd'; break;
    case 0120000: text[0] = 'l'; break;
    case 0060000: text[0] = 'b'; break;
    case 0020000: text[0] = 'c'; break;
    case 0010000: text[0] = 'p'; break;
    case 0140000: text[0] = 's'; break;
    default: break;
    }
    static constexpr char kRwx[] = "rwx";
    for (int bit = 0; bit < 9; ++bit) {
        if (mode & (0400 >> bit)) {
            text[1 + bit] = kRwx[bit % 3];
        }
    }
    const auto special = [&](std::uint16_t flag, std::size_t at, char set_exec, char set_only) {
        if (mode & flag) {
            text[at] = text[at] == 'x' ? set_exec : set_only;
        }
    };
    special(04000, 3, 's', 'S');
    special(02000, 6, 's', 'S');
    special(01000, 9, 't', 'T');
    return text;
}

std::string grouped_digits(std::uint64_t value)
{
    std::string digits = std::to_string(value);
    for (std::ptrdiff_t at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), 1, ',');
    }
    return digits;
}

std::string local_time(std::uint32_t seconds)
{
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm parts{};
    if (localtime_r(&when, &parts) == nullptr) {
        return std::to_string(seconds);
    }
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &parts);
    return std::string(text, length);
}

// Owners are named as a Mac names them (see mac_accounts.h); a number a Mac has no fixed
// name for is printed as the number, as lsbom prints an owner it cannot name.
std::string user_name(std::uint32_t uid)
{
    const auto name = mac_user_name(uid);
    return name ? std::string(*name) : std::to_string(uid);
}

std::string group_name(std::uint32_t gid)
{
    const auto name = mac_group_name(gid);
    return name ? std::string(*name) : std::to_string(gid);
}

std::string quoted(const std::string& text)
{
    return '"' + text + '"';
}

bool has_checksum(const Entry& entry)
{
    return entry.type == EntryType::File || entry.type == EntryType::Symlink;
}

std::string column(const Entry& entry, char name)
{
    const bool device = entry.type == EntryType::Device;
    const bool symlink = entry.type == EntryType::Symlink;
    switch (name) {
    case 'f': return entry.path;
    case 'F': return quoted(entry.path);
    case 'm': return octal(entry.mode);
    case 'M': return symbolic_mode(entry.mode);
    case 'u': return std::to_string(entry.uid);
    case 'U': return user_name(entry.uid);
    case 'g': return std::to_string(entry.gid);
    case 'G': return group_name(entry.gid);
    case '/': return std::to_string(entry.uid) + '/' + std::to_string(entry.gid);
    case '?': return user_name(entry.uid) + '/' + group_name(entry.gid);
    case 's': return entry.type == EntryType::Directory ? std::string() : std::to_string(entry.size);
    case 'S': return entry.type == EntryType::Directory ? std::string() : grouped_digits(entry.size);
    case 'c': return has_checksum(entry) ? std::to_string(entry.checksum) : std::string();
    case 't': return std::to_string(entry.mtime);
    case 'T': return local_time(entry.mtime);
    case 'l': return symlink ? entry.link_target : std::string();
    case 'L': return symlink ? quoted(entry.link_target) : std::string();
    // Device numbers as the Mac encodes them: major in the top byte, minor below.
    case '0': return device ? std::to_string(entry.device) : std::string();
    case '1': return device ? std::to_string(entry.device >> 24) : std::string();
    case '2': return device ? std::to_string(entry.device & 0xFFFFFF) : std::string();
    default: return std::string();
    }
}

// Decimal or octal digits of `value` appended to `line`, without building a string first.
void append_number(std::string& line, std::uint64_t value, int base = 10)
{
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value, base);
    line.append(digits, result.ptr);
}

void append_separated_number(std::string& line, std::uint64_t value, int base = 10)
{
    line += kSeparator;
    append_number(line, value, base);
}

void append_field(std::string& line, const std::string& field)
{
    line += kSeparator;
    line += field;
}

void append_default_line(std::string& line, const Entry& entry, const ListingOptions& options)
{
    line += entry.path;
    if (options.path_only) {
        return;
    }
    const bool drop_mode
        = options.omit_mode && (entry.type == EntryType::Directory || entry.type == EntryType::Symlink);
    if (!drop_mode) {
        append_separated_number(line, entry.mode, 8);
    }
    append_separated_number(line, entry.uid);
    line += '/';
    append_number(line, entry.gid);
    switch (entry.type) {
    case EntryType::Directory: break;
    case EntryType::File:
        append_separated_number(line, entry.size);
        append_separated_number(line, entry.checksum);
        if (options.with_mtime) {
            append_field(line, local_time(entry.mtime));
        }
        break;
    case EntryType::Symlink:
        append_separated_number(line, entry.size);
        append_separated_number(line, entry.checksum);
        append_field(line, entry.link_target);
        break;
    case EntryType::Device: append_separated_number(line, entry.device); break;
    }
}

} // namespace

void check_listing_columns(const std::string& columns)
{
    if (columns.empty()) {
        throw std::invalid_argument("empty column list for -p");
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const char c = columns[i];
        if (kColumnCharacters.find(c) == std::string_view::npos) {
            throw std::invalid_argument(std::string("unknown column '") + c + "' for -p");
        }
        if (columns.find(c, i + 1) != std::string::npos) {
            throw std::invalid_argument(std::string("column '") + c + "' given twice for -p");
        }
    }
}

std::uint32_t architecture_cpu_type(const std::string& name)
{
    constexpr std::uint32_t kArch64 = 0x01000000;
    static const std::pair<const char*, std::uint32_t> kNames[] = {
        {"i386", 7}, {"x86_64", kArch64 | 7}, {"ppc", 18}, {"ppc64", kArch64 | 18},
        {"arm", 12}, {"arm64", kArch64 | 12},
    };
    for (const auto& [known, cpu_type] : kNames)
        if (name == known)
            return cpu_type;
    throw std::invalid_argument("unknown architecture \"" + name
                                + "\" for --arch (i386, x86_64, ppc, ppc64, arm, arm64)");
}

void check_architecture_name(const std::string& name)
{
    architecture_cpu_type(name);
}

void append_listing_line(std::string& out, const Entry& entry, const ListingOptions& options)
{
    if (options.architecture_cpu_type) {
        for (const ArchitectureSlice& slice : entry.slices) {
            if (slice.cpu_type == *options.architecture_cpu_type) {
                Entry sliced = entry;
                sliced.size = slice.size;
                sliced.checksum = slice.checksum;
                ListingOptions plain = options;
                plain.architecture_cpu_type.reset();
                append_listing_line(out, sliced, plain);
                return;
            }
        }
    }
    if (options.columns.empty()) {
        append_default_line(out, entry, options);
        return;
    }
    for (std::size_t i = 0; i < options.columns.size(); ++i) {
        if (i > 0) {
            out += kSeparator;
        }
        out += column(entry, options.columns[i]);
    }
}

std::string format_listing_line(const Entry& entry, const ListingOptions& options)
{
    std::string line;
    append_listing_line(line, entry, options);
    return line;
}

bool TypeFilter::selects(const Entry& entry) const
{
    if (!files && !directories && !symlinks && !block_devices && !char_devices) {
        return true;
    }
    switch (entry.type) {
    case EntryType::File: return files;
    case EntryType::Directory: return directories;
    case EntryType::Symlink: return symlinks;
    case EntryType::Device: {
        const auto kind = entry.mode & layout::kModeTypeMask;
        return (block_devices && kind == layout::kModeBlockDevice) || (char_devices && kind == layout::kModeCharDevice);
    }
    }
    return false;
}

} // namespace mactools::bom
