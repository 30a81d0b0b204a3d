#pragma once

#include "resource_budget.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mactools::xar {

// Where a member's bytes sit in the heap and how they are encoded.
struct DataRef {
    std::uint64_t offset = 0; // relative to the start of the heap
    std::uint64_t length = 0; // stored bytes
    std::uint64_t size = 0; // bytes after decoding
    std::string encoding; // "application/octet-stream", "application/x-gzip", ...
    std::string archived_style;
    std::string archived_checksum; // hex, of the stored bytes
    std::string extracted_style;
    std::string extracted_checksum; // hex, of the decoded bytes
};

// One <file> element, with the path built from its ancestors' names.
struct FileEntry {
    std::uint64_t id = 0;
    std::string name;
    std::string path; // "base.pkg/Payload"
    std::string type; // "file", "directory", "symlink", ...
    std::optional<std::uint32_t> mode; // permission bits
    std::string link_target;
    std::optional<DataRef> data;
};

// Heap bytes of a signature: <signature> or <x-signature> with <offset> and <size>.
struct SignatureRef {
    std::string element; // "signature" or "x-signature"
    std::uint64_t offset = 0; // relative to the start of the heap
    std::uint64_t size = 0;
};

struct Toc {
    std::string creation_time;
    bool has_checksum = false;
    std::string checksum_style;
    std::uint64_t checksum_offset = 0;
    std::uint64_t checksum_size = 0;
    bool has_signature = false; // <signature style="RSA">
    bool has_x_signature = false; // <x-signature style="CMS">
    std::vector<SignatureRef> signatures; // those that state where their bytes are
    std::vector<FileEntry> files; // depth first, parents before children

    const FileEntry* find(const std::string& path) const;
};

// Nesting of <file> elements beyond this depth is refused (the default of the budget).
constexpr int kMaxFileDepth = ResourceLimits().toc_depth;

// Parses the XML table of contents. Tolerates unknown elements, repeated <name>
// (the first counts), elements in any order, <ea>, and signatures. Throws
// FormatError on malformed XML or impossible values, LimitError for <file> nesting,
// a member path, or member entries and paths in all beyond the budget's figures.
Toc parse_toc(const char* xml, std::size_t size, const ResourceBudget& budget = ResourceBudget());

// What the writer needs to describe one top-level member.
struct MemberToWrite {
    std::string name;
    DataRef data;
};

// Writes a TOC for top-level regular files, with a SHA-1 TOC checksum at heap offset 0.
std::string write_toc(const std::string& creation_time, const std::vector<MemberToWrite>& members);

} // namespace mactools::xar
