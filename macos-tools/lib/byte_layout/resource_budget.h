#pragma once

// How much memory and output a reader of untrusted input may spend. The tools read
// packages, bills of materials and property lists from anywhere, and a few hundred
// kilobytes can describe gigabytes (a path repeated under a deep folder, one string
// referenced a million times, a header claiming a huge table of contents). Every reader
// holds to the figures below and stops with a LimitError naming the figure it reached.
//
// A tool makes one ResourceBudget per invocation and hands it to each reader: totals
// that grow with what the tool prints (the path text of every bill of materials it
// lists) are summed over the whole invocation; per-document figures (one property
// list, one table of contents) start afresh for each document. Readers called without
// a budget use a fresh one with the default limits.

#include "format_error.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mactools {

inline constexpr std::uint64_t kKiB = 1ull << 10;
inline constexpr std::uint64_t kMiB = 1ull << 20;

// Every limit on untrusted input, in one place. The defaults are what the tools run
// with; tests build smaller ones to reach a limit with small inputs.
struct ResourceLimits {
    // Bills of materials.
    // Bytes of path text (paths and link targets) built over one invocation. A package of
    // a million files whose paths average 100 bytes needs about 100 MiB.
    std::uint64_t bom_path_text = 128 * kMiB;
    // Paths read over one invocation: twice that million-file package.
    std::uint64_t bom_entries = 2'000'000;
    // The longest path or link target, in bytes: PATH_MAX on macOS. Also the longest
    // member path of a xar archive.
    std::size_t path_length = 1024;
    // A Bom member read into memory from a package, and all the Bom members one
    // invocation copies out (pkgutil --bom).
    std::uint64_t bom_member = 512 * kMiB;

    // Property lists, each list on its own.
    // Bytes of decoded strings, data and value objects, counted each time a shared
    // object is materialised again. Info.plist files and receipts are a few kilobytes.
    std::uint64_t plist_bytes = 64 * kMiB;
    std::uint64_t plist_objects = 1'000'000;
    int plist_depth = 512;

    // xar tables of contents, each on its own. A flat package's TOC lists a handful of
    // members per component, a few kilobytes; a xar of 100,000 files has a TOC of
    // about 30 MiB, which the inflated cap still takes. zlib keeps that XML to well
    // under half its size, so the stored (compressed) TOC is capped at half as much.
    std::uint64_t toc_compressed = 16 * kMiB;
    std::uint64_t toc_inflated = 32 * kMiB;
    // Bytes of member entries and member paths the TOC turns into.
    std::uint64_t toc_entry_bytes = 64 * kMiB;
    int toc_depth = 256;

    // A component's Scripts archive unpacked by pkgutil --expand, each on its own: its
    // entries and the bytes of its files. Scripts are shell scripts and the tools they
    // call, a few megabytes; an archive of a few kilobytes can claim far more.
    std::uint64_t scripts_entries = 100'000;
    std::uint64_t scripts_bytes = 1024 * kMiB;
    // What pkgutil --expand may write in all, beyond the size of the package itself: its
    // members are mostly stored as they are written out (Payload, Bom), so only members the
    // archive compresses, and Scripts, write more than they take in the package.
    std::uint64_t expand_extra_bytes = 256 * kMiB;

    // The notarization check, over one invocation: the bytes it reads of the files it looks
    // at (binaries and archives nested in an app, a payload or a zip), the entries it passes
    // (files of folders, payloads and archives), and how deep archives may nest in archives.
    // One binary or nested archive is read into memory whole, up to notary_file_bytes.
    std::uint64_t notary_file_bytes = 512 * kMiB;
    std::uint64_t notary_total_bytes = 8192 * kMiB;
    std::uint64_t notary_entries = 2'000'000;
    // Slices of binaries checked (well under a microsecond each), and the signatures among them
    // verified (a chain and a timestamp token: about half a millisecond each).
    std::uint64_t notary_slices = 4'000'000;
    std::uint64_t notary_signatures = 30'000;
    int notary_archive_depth = 4;

    // Other members read into memory, and the xz decoder.
    std::uint64_t package_info_member = 16 * kMiB;
    std::uint64_t xz_decoder_memory = 256 * kMiB;
};

// A reader reached one of the limits; the message names it.
class LimitError : public FormatError {
public:
    using FormatError::FormatError;
};

// "128 MiB", "64 KiB" or "1000 bytes".
inline std::string describe_size(std::uint64_t bytes)
{
    if (bytes >= kMiB && bytes % kMiB == 0)
        return std::to_string(bytes / kMiB) + " MiB";
    if (bytes >= kKiB && bytes % kKiB == 0)
        return std::to_string(bytes / kKiB) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// A running total held to one limit. spend() throws LimitError once the total would
// pass the limit, with the message "<subject> more than <limit> <what>", as in "the
// bill of materials builds more than 128 MiB of path text".
class Allowance {
public:
    enum class Unit { Bytes, Count };

    // `subject` and `what` must outlive the allowance (string literals do).
    constexpr Allowance(std::uint64_t limit, Unit unit, const char* subject, const char* what)
        : limit_(limit), unit_(unit), subject_(subject), what_(what)
    {
    }

    void spend(std::uint64_t amount)
    {
        if (amount > limit_ - used_)
            throw LimitError(message());
        used_ += amount;
    }

    std::uint64_t used() const { return used_; }
    std::uint64_t limit() const { return limit_; }

    std::string message() const
    {
        const std::string amount = unit_ == Unit::Bytes ? describe_size(limit_) : std::to_string(limit_);
        return std::string(subject_) + " more than " + amount + " " + what_;
    }

private:
    std::uint64_t limit_;
    std::uint64_t used_ = 0;
    Unit unit_;
    const char* subject_;
    const char* what_;
};

// The limits of one tool invocation and the totals spent against them so far.
class ResourceBudget {
public:
    explicit ResourceBudget(const ResourceLimits& limits = ResourceLimits()) : limits_(limits) { }

    const ResourceLimits& limits() const { return limits_; }

    // Summed over every bill of materials read with this budget.
    Allowance& bom_path_text() { return bom_path_text_; }
    Allowance& bom_entries() { return bom_entries_; }
    // Bytes of Bom members copied out of packages.
    Allowance& bom_bytes() { return bom_bytes_; }

    // Fresh for each property list.
    Allowance plist_bytes() const
    {
        return Allowance(limits_.plist_bytes, Allowance::Unit::Bytes, "the property list decodes to",
                         "of strings, data and objects");
    }
    Allowance plist_objects() const
    {
        return Allowance(limits_.plist_objects, Allowance::Unit::Count, "the property list decodes to",
                         "objects (shared ones counted each time they are used)");
    }

    // Fresh for each table of contents.
    Allowance toc_entry_bytes() const
    {
        return Allowance(limits_.toc_entry_bytes, Allowance::Unit::Bytes, "the xar TOC describes",
                         "of member entries and paths");
    }

    // Throws LimitError "path longer than 1024 bytes: <the start of it>" when `length`
    // passes the path limit; `path` is what is known of the path, for the message.
    void check_path_length(std::size_t length, std::string_view path) const
    {
        if (length <= limits_.path_length)
            return;
        constexpr std::size_t kShown = 96;
        std::string shown;
        for (const char c : path.substr(0, kShown))
            shown += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
        throw LimitError("path longer than " + std::to_string(limits_.path_length) + " bytes: " + shown
                         + (path.size() > kShown ? "..." : ""));
    }

private:
    ResourceLimits limits_;
    Allowance bom_path_text_{limits_.bom_path_text, Allowance::Unit::Bytes, "the bill of materials builds",
                             "of path text"};
    Allowance bom_entries_{limits_.bom_entries, Allowance::Unit::Count, "the bill of materials holds", "paths"};
    Allowance bom_bytes_{limits_.bom_member, Allowance::Unit::Bytes, "the package's bills of materials come to",
                         "in all"};
};

} // namespace mactools
