#pragma once

// Walks what the notary service looks inside: folders (an app and its frameworks,
// plug-ins, helpers), zip and jar archives (nested ones too), and the files of payloads,
// handing every Mach-O file to the binary checks. Every byte read, every entry passed and
// every slice checked is counted against one budget for the whole check (resource_budget.h).
// An archive inside another is read as it is unpacked, never held whole: only a binary
// being checked is in memory at any time.

#include "binary_check.h"
#include "notarization_ticket.h"
#include "notary_findings.h"
#include "resource_budget.h"
#include "trust_store.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct archive; // libarchive's reader

namespace mactools::notary {

// What a file's first bytes make it for this check.
enum class ContentKind { other, macho, zip };
ContentKind sniff_content(const std::uint8_t* data, std::size_t size);
// Whether `path` is where a ticket is stapled to an app (".app/Contents/CodeResources").
bool is_app_ticket(const std::string& path);

// Bytes enough for sniff_content.
constexpr std::size_t kSniffBytes = 8;

// The next bytes of a file being inspected: fills up to `size` bytes at `into` and says how
// many; 0 at the file's end. Throws (FormatError, IoError) when they cannot be read.
using ReadMore = std::function<std::size_t(std::uint8_t* into, std::size_t size)>;

class ContentWalker {
public:
    ContentWalker(const signing::TrustStore& trust, const ResourceLimits& limits, ReportSink& sink);

    // The folder open at `folder_fd`, named `path`, walked without following links.
    void walk_folder(int folder_fd, const std::string& path);
    // A zip archive in a file, named `path`.
    void walk_zip_file(const std::string& file, const std::string& path);
    // A file named `path` whose bytes `more` hands on: checked as a binary, walked as an
    // archive `depth` archives deep, or passed by. `size_hint`: the size the file claims, or 0
    // (room is set aside for a binary up to it, never past file_limit()).
    void inspect(const std::string& path, std::uint64_t size_hint, const ReadMore& more, int depth);

    // Checks the Mach-O file `bytes`, already read whole; false when they are not one after
    // all (a Java class file shares the universal magic).
    bool check_binary_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

    // One more entry passed; throws LimitError past the budget.
    void count_entry();
    // The largest file read into memory.
    std::uint64_t file_limit() const { return limits_.notary_file_bytes; }

    // The ticket stapled to an app at `path` (its Contents/CodeResources), its bytes handed on
    // by `more` (read no further than a ticket may be); judged by judge_tickets() once the
    // app's code has been read.
    void found_ticket(const std::string& path, const ReadMore& more);
    // Hands each ticket found on to the report, judged against the cdhashes of its app's main
    // executable.
    void judge_tickets();

private:
    void walk_zip(::archive* archive, const std::string& path, int depth);
    // A zip archive in a folder of the input, read from its descriptor (its central directory
    // first, as an archive tool unpacks it).
    void walk_zip_descriptor(int fd, const std::string& path);
    void walk_nested_zip(const std::string& path, const std::uint8_t* head, std::size_t head_size, const ReadMore& more,
                         int depth);

    const signing::TrustStore& trust_;
    ResourceLimits limits_;
    ReportSink& sink_;
    Allowance bytes_;
    Allowance entries_;
    CheckWork work_;
    struct PendingTicket {
        std::string path;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<PendingTicket> tickets_;
    // The cdhashes of the apps' main executables (Contents/MacOS/), by path, for their tickets.
    std::vector<std::pair<std::string, signing::TicketHash>> main_code_;
};

} // namespace mactools::notary
