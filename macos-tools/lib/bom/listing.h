#pragma once

#include "entry.h"

#include <cstdint>
#include <optional>
#include <string>

namespace mactools::bom {

// How lsbom prints one entry. The default listing (columns empty) is, TAB-separated:
//   directory  PATH MODE UID/GID
//   file       PATH MODE UID/GID SIZE CKSUM          (-m adds the formatted mtime)
//   symlink    PATH MODE UID/GID SIZE CKSUM TARGET
//   device     PATH MODE UID/GID DEVICE
// MODE is octal without a leading zero. The line follows the record's type, not the
// type bits of its mode.
struct ListingOptions {
    bool path_only = false; // -s: the path alone
    bool omit_mode = false; // -x: no MODE on directory and symlink lines
    bool with_mtime = false; // -m: append the modification time to file lines
    // -p: one column per character, TAB-separated, overriding the flags above. Validate
    // it first with check_listing_columns(). Characters:
    //   f path   F "path"   m octal mode   M symbolic mode (drwxr-xr-x)
    //   u uid    U user name   g gid   G group name   / uid/gid   ? user/group names
    //   s size   S size with thousands separators   c checksum
    //   t mtime in seconds   T formatted mtime
    //   l link target   L "link target"
    //   0 device number   1 device major   2 device minor
    // A column that does not apply to the entry's type (a checksum for a directory, a
    // link target for a file) is printed empty, so column positions stay the same on
    // every line.
    std::string columns;
    // --arch: the size and checksum shown for a Mach-O file are those of its slice of this
    // architecture (architecture_cpu_type()); a file without such a slice shows its own.
    std::optional<std::uint32_t> architecture_cpu_type;
};

// The Mach-O CPU type of an architecture name lsbom --arch takes: i386, x86_64, ppc,
// ppc64, arm, arm64. Throws std::invalid_argument for another name.
std::uint32_t architecture_cpu_type(const std::string& name);
void check_architecture_name(const std::string& name);

// Throws std::invalid_argument naming the offending character if `columns` holds one
// that is not a column, or holds a column twice, or is empty.
void check_listing_columns(const std::string& columns);

// One lsbom line for `entry`, without the line feed. Names (U, G, ?) are a Mac's own
// account and group names (mac_accounts.h), else the number; times (-m, T) are local time
// in the form "Mon Jan 02 15:04:05 2006".
std::string format_listing_line(const Entry& entry, const ListingOptions& options);

// The same line appended to `out`, for listings of many entries.
void append_listing_line(std::string& out, const Entry& entry, const ListingOptions& options);

// lsbom's -f -d -l -b -c selection. None set selects every entry; several select
// their union. Devices are told apart by the type bits of their mode.
struct TypeFilter {
    bool files = false;
    bool directories = false;
    bool symlinks = false;
    bool block_devices = false;
    bool char_devices = false;

    bool selects(const Entry& entry) const;
};

} // namespace mactools::bom
