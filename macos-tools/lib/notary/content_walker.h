#pragma once

// Walks what the notary service looks inside: folders (an app and its frameworks,
// plug-ins, helpers), zip and jar archives (nested ones too), and the files of payloads,
// handing every Mach-O file to the binary checks. Every byte read and every entry passed
// is counted against one budget for the whole check (resource_budget.h).

#include "notary_findings.h"
#include "resource_budget.h"
#include "trust_store.h"

#include <cstdint>
#include <string>
#include <vector>

struct archive; // libarchive's reader

namespace mactools::notary {

// What a file's first bytes make it for this check.
enum class ContentKind { other, macho, zip };
ContentKind sniff_content(const std::uint8_t* data, std::size_t size);
// Bytes enough for sniff_content.
constexpr std::size_t kSniffBytes = 8;

class ContentWalker {
public:
    ContentWalker(const signing::TrustStore& trust, const ResourceLimits& limits, Report& report);

    // The folder open at `folder_fd`, named `path`, walked without following links.
    void walk_folder(int folder_fd, const std::string& path);
    // A zip archive in a file, named `path`.
    void walk_zip_file(const std::string& file, const std::string& path);
    // A file's bytes, already read: checked as a binary, or walked as an archive at
    // `depth` archives deep.
    void inspect(const std::string& path, const std::vector<std::uint8_t>& bytes, int depth);

    // One more entry passed; throws LimitError past the budget.
    void count_entry();
    // `amount` more bytes read; throws LimitError past the budget.
    void count_bytes(std::uint64_t amount);
    // The largest file read into memory.
    std::uint64_t file_limit() const { return limits_.notary_file_bytes; }

    // Adds the ticket stapled to an app at `path` (its Contents/CodeResources) to the report;
    // `bytes` are judged by judge_tickets() once the app's code has been read.
    void found_ticket(const std::string& path, std::vector<std::uint8_t> bytes);
    // Judges each ticket found against the cdhashes of its app's main executable.
    void judge_tickets();

private:
    void walk_zip(::archive* archive, const std::string& path, int depth);

    const signing::TrustStore& trust_;
    ResourceLimits limits_;
    Report& report_;
    Allowance bytes_;
    Allowance entries_;
    struct PendingTicket {
        std::string path;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<PendingTicket> tickets_;
};

} // namespace mactools::notary
