#include "content_walker.h"

#include "binary_check.h"
#include "dir_fd_walk.h"
#include "macho_file.h"
#include "notarization_ticket.h"
#include "notary_messages.h"
#include "posix_file.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace mactools::notary {

namespace {

struct ArchiveFree {
    void operator()(::archive* archive) const { archive_read_free(archive); }
};
using ArchivePtr = std::unique_ptr<::archive, ArchiveFree>;

ArchivePtr new_zip_reader()
{
    ArchivePtr archive(archive_read_new());
    if (!archive)
        throw FormatError("cannot start the zip reader");
    archive_read_support_format_zip(archive.get());
    return archive;
}

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A path inside an archive as the service shows it: no leading "./" or "/".
std::string clean_entry_name(std::string name)
{
    while (name.rfind("./", 0) == 0)
        name.erase(0, 2);
    while (!name.empty() && name.front() == '/')
        name.erase(0, 1);
    return name;
}

// Folders nest no deeper than a path this long allows (macOS's PATH_MAX is 1024).
constexpr std::size_t kLongestPath = 4096;

} // namespace

ContentKind sniff_content(const std::uint8_t* data, std::size_t size)
{
    if (macho::sniff(data, size) != macho::FileKind::other)
        return ContentKind::macho;
    if (size >= 4 && std::memcmp(data, "PK\x03\x04", 4) == 0)
        return ContentKind::zip;
    return ContentKind::other;
}

ContentWalker::ContentWalker(const signing::TrustStore& trust, const ResourceLimits& limits, Report& report)
    : trust_(trust), limits_(limits), report_(report),
      bytes_(limits.notary_total_bytes, Allowance::Unit::Bytes, "the check reads", "of binaries and archives"),
      entries_(limits.notary_entries, Allowance::Unit::Count, "the check passes", "files and archive entries")
{
}

void ContentWalker::count_entry()
{
    entries_.spend(1);
}

void ContentWalker::count_bytes(std::uint64_t amount)
{
    bytes_.spend(amount);
}

namespace {

const std::string kAppTicket = "/Contents/CodeResources";
// Tickets held for judging; more than this many apps in one input are listed unjudged.
constexpr std::size_t kMostTicketsJudged = 64;

} // namespace

void ContentWalker::found_ticket(const std::string& path, std::vector<std::uint8_t> bytes)
{
    report_.stapled_tickets.push_back({path, {}});
    if (tickets_.size() < kMostTicketsJudged && bytes.size() <= signing::kMaxTicketBytes)
        tickets_.push_back({path, std::move(bytes)});
}

void ContentWalker::judge_tickets()
{
    for (const PendingTicket& ticket : tickets_) {
        // The code an app's ticket names: its main executable, every slice and code directory.
        const std::string executables
            = ticket.path.substr(0, ticket.path.size() - kAppTicket.size()) + "/Contents/MacOS/";
        std::vector<signing::TicketHash> hashes;
        for (const CodeHash& code : report_.code_hashes)
            if (code.path.compare(0, executables.size(), executables) == 0)
                hashes.push_back({code.type, code.cdhash});
        std::string judgement = "the app's main executable is not signed, so no ticket can name it";
        if (!hashes.empty())
            judgement = signing::notarization_text(signing::check_ticket(ticket.bytes, hashes, trust_));
        for (StapledTicket& listed : report_.stapled_tickets)
            if (listed.path == ticket.path && listed.judgement.empty())
                listed.judgement = judgement;
    }
    tickets_.clear();
}

void ContentWalker::inspect(const std::string& path, const std::vector<std::uint8_t>& bytes, int depth)
{
    switch (sniff_content(bytes.data(), bytes.size())) {
    case ContentKind::macho:
        check_binary(path, ByteView(bytes.data(), bytes.size(), "Mach-O file"), trust_, report_);
        break;
    case ContentKind::zip: {
        if (depth >= limits_.notary_archive_depth)
            throw LimitError("archives nest more than " + std::to_string(limits_.notary_archive_depth) + " deep at "
                             + path);
        ++report_.archives;
        // A damaged archive inside the input is the service's to refuse, not a reason to stop.
        try {
            ArchivePtr archive = new_zip_reader();
            if (archive_read_open_memory(archive.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
                throw FormatError(std::string("not a readable zip archive: ") + archive_error_string(archive.get()));
            walk_zip(archive.get(), path, depth + 1);
        } catch (const LimitError&) {
            throw;
        } catch (const FormatError& error) {
            report_.findings.push_back({path, "", messages::kUnreadableArchive, error.what()});
        }
        break;
    }
    case ContentKind::other: break;
    }
}

void ContentWalker::walk_zip_file(const std::string& file, const std::string& path)
{
    ++report_.archives;
    ArchivePtr archive = new_zip_reader();
    if (archive_read_open_filename(archive.get(), file.c_str(), 64 * 1024) != ARCHIVE_OK)
        throw FormatError(path + ": not a readable zip archive: " + archive_error_string(archive.get()));
    walk_zip(archive.get(), path, 1);
}

void ContentWalker::walk_zip(::archive* archive, const std::string& path, int depth)
{
    struct archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(archive, &entry);
        if (status == ARCHIVE_EOF)
            return;
        if (status < ARCHIVE_WARN)
            throw FormatError(path + ": the zip archive cannot be read: " + archive_error_string(archive));
        count_entry();
        if (archive_entry_filetype(entry) != AE_IFREG)
            continue;
        const char* name = archive_entry_pathname(entry);
        const std::string inner = path + "/" + clean_entry_name(name ? name : "");
        if (ends_with(inner, ".app" + kAppTicket)) {
            // A ticket is small: read no more than one may be (and a byte to tell it is more).
            std::vector<std::uint8_t> ticket(signing::kMaxTicketBytes + 1);
            std::size_t done = 0;
            la_ssize_t read = 0;
            while (done < ticket.size()
                   && (read = archive_read_data(archive, ticket.data() + done, ticket.size() - done)) > 0)
                done += std::size_t(read);
            if (read < 0)
                throw FormatError(inner + ": cannot be read from the zip archive: " + archive_error_string(archive));
            ticket.resize(done);
            count_bytes(done);
            found_ticket(inner, std::move(ticket));
            continue;
        }
        std::vector<std::uint8_t> bytes(kSniffBytes);
        la_ssize_t got = archive_read_data(archive, bytes.data(), bytes.size());
        if (got < 0)
            throw FormatError(inner + ": cannot be read from the zip archive: " + archive_error_string(archive));
        bytes.resize(std::size_t(got));
        if (sniff_content(bytes.data(), bytes.size()) == ContentKind::other)
            continue;
        std::uint8_t buffer[64 * 1024];
        while ((got = archive_read_data(archive, buffer, sizeof buffer)) > 0) {
            if (bytes.size() + std::size_t(got) > file_limit())
                throw LimitError(inner + " is larger than " + describe_size(file_limit())
                                 + ", the most one file may be");
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
        if (got < 0)
            throw FormatError(inner + ": cannot be read from the zip archive: " + archive_error_string(archive));
        count_bytes(bytes.size());
        inspect(inner, bytes, depth);
    }
}

void ContentWalker::walk_folder(int folder_fd, const std::string& path)
{
    std::vector<std::string> names = folder_names(folder_fd, path);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        count_entry();
        const std::string inner = path + "/" + name;
        if (inner.size() > kLongestPath)
            throw LimitError("a path inside the input is longer than " + std::to_string(kLongestPath)
                             + " bytes: " + inner.substr(0, 64) + "…");
        struct stat st { };
        if (!stat_at(folder_fd, name, st, inner))
            continue;
        if (S_ISDIR(st.st_mode)) {
            const UniqueFd child = open_folder_at(folder_fd, name, inner);
            walk_folder(child.get(), inner);
            continue;
        }
        if (!S_ISREG(st.st_mode))
            continue; // links are not followed; devices and fifos hold no code
        const UniqueFd file(::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (!file.valid())
            throw_errno("cannot open", inner);
        struct stat opened { };
        if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
            continue;
        if (ends_with(inner, ".app" + kAppTicket)) {
            // A ticket is small: read no more than one may be (and a byte to tell it is more).
            std::vector<std::uint8_t> ticket(
                std::min<std::uint64_t>(std::uint64_t(opened.st_size), signing::kMaxTicketBytes + 1));
            std::size_t done = 0;
            while (done < ticket.size()) {
                const ssize_t read = ::pread(file.get(), ticket.data() + done, ticket.size() - done, off_t(done));
                if (read < 0)
                    throw_errno("cannot read", inner);
                if (read == 0)
                    break;
                done += std::size_t(read);
            }
            ticket.resize(done);
            count_bytes(done);
            found_ticket(inner, std::move(ticket));
            continue;
        }
        std::uint8_t head[kSniffBytes] = {};
        const ssize_t got = ::pread(file.get(), head, sizeof head, 0);
        if (got < 0)
            throw_errno("cannot read", inner);
        if (sniff_content(head, std::size_t(got)) == ContentKind::other)
            continue;
        const std::uint64_t size = std::uint64_t(opened.st_size);
        if (size > file_limit())
            throw LimitError(inner + " is larger than " + describe_size(file_limit()) + ", the most one file may be");
        count_bytes(size);
        std::vector<std::uint8_t> bytes(size);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t read = ::pread(file.get(), bytes.data() + done, size - done, off_t(done));
            if (read < 0)
                throw_errno("cannot read", inner);
            if (read == 0)
                break;
            done += std::size_t(read);
        }
        bytes.resize(done);
        inspect(inner, bytes, 0);
    }
}

} // namespace mactools::notary
