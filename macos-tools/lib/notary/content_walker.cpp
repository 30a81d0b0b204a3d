#include "content_walker.h"

#include "binary_check.h"
#include "code_hashes.h"
#include "dir_fd_walk.h"
#include "macho_file.h"
#include "notary_messages.h"
#include "posix_file.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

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

// What the zip reader says went wrong; it does not always say.
std::string zip_problem(::archive* archive)
{
    const char* text = archive_error_string(archive);
    return text != nullptr && *text != '\0' ? std::string(text) : std::string("the zip reader gives no reason");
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
constexpr std::size_t kPieceBytes = 64 * 1024;

// An archive inside another, handed to the zip reader piece by piece as the outer one is
// unpacked: first the bytes already read to sniff it, then the rest. A failure to read the
// outer archive (or a spent budget) is kept to be thrown again once the zip reader returns.
struct NestedSource {
    const std::uint8_t* head = nullptr;
    std::size_t head_size = 0;
    const ReadMore* more = nullptr;
    std::array<std::uint8_t, kPieceBytes> piece{};
    std::exception_ptr failure;
};

la_ssize_t read_nested(::archive* archive, void* data, const void** buffer)
{
    auto* source = static_cast<NestedSource*>(data);
    if (source->head_size > 0) {
        *buffer = source->head;
        return la_ssize_t(std::exchange(source->head_size, 0));
    }
    try {
        *buffer = source->piece.data();
        return la_ssize_t((*source->more)(source->piece.data(), source->piece.size()));
    } catch (...) {
        source->failure = std::current_exception();
        archive_set_error(archive, EIO, "the archive around it cannot be read");
        return -1;
    }
}

// Reads up to `size` bytes through `more`, fewer only at the end.
std::size_t read_up_to(const ReadMore& more, std::uint8_t* into, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const std::size_t got = more(into + done, size - done);
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

} // namespace

ContentKind sniff_content(const std::uint8_t* data, std::size_t size)
{
    if (macho::sniff(data, size) != macho::FileKind::other)
        return ContentKind::macho;
    if (size >= 4 && std::memcmp(data, "PK\x03\x04", 4) == 0)
        return ContentKind::zip;
    return ContentKind::other;
}

ContentWalker::ContentWalker(const signing::TrustStore& trust, const ResourceLimits& limits, ReportSink& sink)
    : trust_(trust), limits_(limits), sink_(sink),
      bytes_(limits.notary_total_bytes, Allowance::Unit::Bytes, "the check reads", "of binaries and archives"),
      entries_(limits.notary_entries, Allowance::Unit::Count, "the check passes", "files and archive entries"),
      work_(limits)
{
}

void ContentWalker::count_entry()
{
    entries_.spend(1);
}

namespace {

const std::string kAppTicket = "/Contents/CodeResources";
const std::string kMainCode = ".app/Contents/MacOS/";
// Tickets and main executables held for judging: past these, tickets are listed unjudged.
constexpr std::size_t kMostTicketsJudged = 64;
constexpr std::size_t kMostMainCodeHashes = 4096;

} // namespace

bool is_app_ticket(const std::string& path)
{
    return ends_with(path, ".app" + kAppTicket);
}

void ContentWalker::found_ticket(const std::string& path, const ReadMore& more)
{
    // A ticket is small: read no more than one may be (and a byte to tell it is more).
    std::vector<std::uint8_t> bytes(signing::kMaxTicketBytes + 1);
    std::size_t done = 0;
    for (std::size_t got = 1; got > 0 && done < bytes.size(); done += got) {
        got = more(bytes.data() + done, bytes.size() - done);
        bytes_.spend(got);
    }
    bytes.resize(done);
    if (tickets_.size() < kMostTicketsJudged && bytes.size() <= signing::kMaxTicketBytes)
        tickets_.push_back({path, std::move(bytes)});
    else
        sink_.stapled_ticket({path, {}});
}

void ContentWalker::judge_tickets()
{
    for (const PendingTicket& ticket : tickets_) {
        // The code an app's ticket names: its main executable, every slice and code directory.
        const std::string executables
            = ticket.path.substr(0, ticket.path.size() - kAppTicket.size()) + "/Contents/MacOS/";
        std::vector<signing::TicketHash> hashes;
        for (const auto& [code, hash] : main_code_)
            if (code.compare(0, executables.size(), executables) == 0)
                hashes.push_back(hash);
        sink_.stapled_ticket({ticket.path,
                              hashes.empty()
                                  ? "the app's main executable is not signed, so no ticket can name it"
                                  : signing::notarization_text(signing::check_ticket(ticket.bytes, hashes, trust_))});
    }
    tickets_.clear();
}

bool ContentWalker::check_binary_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    const ByteView view(bytes.data(), bytes.size(), "Mach-O file");
    if (path.find(kMainCode) != std::string::npos && main_code_.size() < kMostMainCodeHashes)
        for (const signing::TicketHash& hash : code_hashes_of(view))
            main_code_.emplace_back(path, hash);
    return check_binary(path, view, trust_, sink_, work_);
}

void ContentWalker::inspect(const std::string& path, std::uint64_t size_hint, const ReadMore& more, int depth)
{
    const ReadMore counted = [&](std::uint8_t* into, std::size_t size) {
        const std::size_t got = more(into, size);
        bytes_.spend(got);
        return got;
    };
    std::uint8_t head[kSniffBytes] = {};
    const std::size_t head_size = read_up_to(counted, head, sizeof head);
    switch (sniff_content(head, head_size)) {
    case ContentKind::macho: {
        std::vector<std::uint8_t> bytes;
        bytes.reserve(std::size_t(std::min(std::max<std::uint64_t>(size_hint, head_size), file_limit())));
        bytes.assign(head, head + head_size);
        for (std::size_t got = head_size; got > 0;) {
            const std::size_t at = bytes.size();
            const std::size_t room = std::size_t(std::min<std::uint64_t>(kPieceBytes, file_limit() + 1 - at));
            bytes.resize(at + room);
            got = counted(bytes.data() + at, room);
            bytes.resize(at + got);
            if (bytes.size() > file_limit())
                throw LimitError(path + " is larger than " + describe_size(file_limit())
                                 + ", the most one file may be");
        }
        check_binary_bytes(path, bytes);
        break;
    }
    case ContentKind::zip:
        if (depth >= limits_.notary_archive_depth)
            throw LimitError("archives nest more than " + std::to_string(limits_.notary_archive_depth) + " deep at "
                             + path);
        walk_nested_zip(path, head, head_size, counted, depth);
        break;
    case ContentKind::other: break;
    }
}

void ContentWalker::walk_nested_zip(const std::string& path, const std::uint8_t* head, std::size_t head_size,
                                    const ReadMore& more, int depth)
{
    ++sink_.tally.archives;
    NestedSource source;
    source.head = head;
    source.head_size = head_size;
    source.more = &more;
    // A damaged archive inside the input is the service's to refuse, not a reason to stop.
    try {
        ArchivePtr archive = new_zip_reader();
        if (archive_read_open(archive.get(), &source, nullptr, read_nested, nullptr) != ARCHIVE_OK) {
            if (source.failure)
                std::rethrow_exception(source.failure);
            throw FormatError("not a readable zip archive: " + zip_problem(archive.get()));
        }
        walk_zip(archive.get(), path, depth + 1);
    } catch (const LimitError&) {
        throw;
    } catch (const FormatError& error) {
        if (source.failure)
            std::rethrow_exception(source.failure);
        sink_.finding({path, "", messages::kUnreadableArchive, error.what()});
    }
    if (source.failure)
        std::rethrow_exception(source.failure);
}

void ContentWalker::walk_zip_file(const std::string& file, const std::string& path)
{
    ++sink_.tally.archives;
    ArchivePtr archive = new_zip_reader();
    if (archive_read_open_filename(archive.get(), file.c_str(), kPieceBytes) != ARCHIVE_OK)
        throw FormatError(path + ": not a readable zip archive: " + zip_problem(archive.get()));
    walk_zip(archive.get(), path, 1);
}

void ContentWalker::walk_zip_descriptor(int fd, const std::string& path)
{
    ++sink_.tally.archives;
    // As an archive inside the input: damaged, it is the service's to refuse.
    try {
        ArchivePtr archive = new_zip_reader();
        if (archive_read_open_fd(archive.get(), fd, kPieceBytes) != ARCHIVE_OK)
            throw FormatError("not a readable zip archive: " + zip_problem(archive.get()));
        walk_zip(archive.get(), path, 1);
    } catch (const LimitError&) {
        throw;
    } catch (const FormatError& error) {
        sink_.finding({path, "", messages::kUnreadableArchive, error.what()});
    }
}

void ContentWalker::walk_zip(::archive* archive, const std::string& path, int depth)
{
    struct archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(archive, &entry);
        if (status == ARCHIVE_EOF)
            return;
        if (status < ARCHIVE_WARN)
            throw FormatError(path + ": the zip archive cannot be read: " + zip_problem(archive));
        count_entry();
        if (archive_entry_filetype(entry) != AE_IFREG)
            continue;
        const char* name = archive_entry_pathname(entry);
        const std::string inner = path + "/" + clean_entry_name(name ? name : "");
        const ReadMore more = [&](std::uint8_t* into, std::size_t size) {
            const la_ssize_t got = archive_read_data(archive, into, size);
            if (got < 0)
                throw FormatError(inner + ": cannot be read from the zip archive: " + zip_problem(archive));
            return std::size_t(got);
        };
        if (is_app_ticket(inner))
            found_ticket(inner, more);
        else
            inspect(inner, archive_entry_size_is_set(entry) ? std::uint64_t(archive_entry_size(entry)) : 0, more,
                    depth);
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
        std::uint8_t head[kSniffBytes] = {};
        const ssize_t got = ::pread(file.get(), head, sizeof head, 0);
        if (got < 0)
            throw_errno("cannot read", inner);
        if (sniff_content(head, std::size_t(got)) == ContentKind::zip) {
            walk_zip_descriptor(file.get(), inner);
            continue;
        }
        off_t at = 0;
        const ReadMore more = [&](std::uint8_t* into, std::size_t size) {
            const ssize_t got = ::pread(file.get(), into, size, at);
            if (got < 0)
                throw_errno("cannot read", inner);
            at += got;
            return std::size_t(got);
        };
        if (is_app_ticket(inner))
            found_ticket(inner, more);
        else
            inspect(inner, std::uint64_t(opened.st_size), more, 0);
    }
}

} // namespace mactools::notary
