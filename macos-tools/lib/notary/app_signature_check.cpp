#include "app_signature_check.h"

#include "code_signature.h"
#include "code_signer_check.h"
#include "dir_fd_walk.h"
#include "format_error.h"
#include "macho_file.h"
#include "notarization_ticket.h"
#include "plist.h"
#include "posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace mactools::notary {

namespace {

// Executables and property lists read whole: the most either may be.
constexpr std::size_t kMaxExecutable = 512u * 1024 * 1024;
constexpr std::size_t kMaxInfoPlist = 1024 * 1024;

// The regular file `name` in the folder `folder_fd`, never through a link, at most `limit` bytes.
std::string read_file_at(int folder_fd, const std::string& name, std::size_t limit, const std::string& shown)
{
    const UniqueFd file(::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st { };
    if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw IoError("cannot read " + shown + ": it is missing or not a regular file");
    return read_small_fd(file.get(), limit, shown);
}

signing::SignatureReport invalid(std::string problem)
{
    signing::SignatureReport report;
    report.status = signing::SignatureStatus::invalid;
    report.problem = std::move(problem);
    return report;
}

} // namespace

signing::SignatureReport check_app_signature(const std::string& app, const signing::TrustStore& trust)
{
    const UniqueFd bundle = open_folder(app);
    const UniqueFd contents = open_folder_at(bundle.get(), "Contents", app + "/Contents");
    const std::string info = read_file_at(contents.get(), "Info.plist", kMaxInfoPlist, app + "/Contents/Info.plist");
    const plist::Value root = plist::parse(reinterpret_cast<const std::uint8_t*>(info.data()), info.size());
    const std::string executable = root.string_at("CFBundleExecutable");
    if (executable.empty() || executable.find('/') != std::string::npos || executable == "." || executable == "..")
        throw FormatError(app + "/Contents/Info.plist names no main executable (CFBundleExecutable)");
    const UniqueFd macos = open_folder_at(contents.get(), "MacOS", app + "/Contents/MacOS");
    const std::string bytes
        = read_file_at(macos.get(), executable, kMaxExecutable, app + "/Contents/MacOS/" + executable);
    const ByteView file(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), "main executable");

    // Every slice must carry a signature that matches it; the first one's signer is shown.
    signing::SignatureReport report;
    std::vector<signing::TicketHash> hashes;
    bool first = true;
    for (const macho::Slice& slice : macho::read_macho(file).slices) {
        if (!slice.code_signature)
            return signing::SignatureReport{};
        const ByteView bytes_of_slice = file.slice(slice.range.offset, slice.range.size, "Mach-O slice");
        const macho::CodeSignature signature = macho::read_code_signature(
            bytes_of_slice.slice(slice.code_signature->offset, slice.code_signature->size, "code signature"));
        const macho::CodeDirectory& directory = signature.directories.front();
        if (const std::string mismatch = macho::code_page_mismatch(directory, bytes_of_slice); !mismatch.empty())
            return invalid(mismatch);
        if (signature.cms.empty())
            return signing::SignatureReport{}; // ad hoc: no certificate to speak of
        const signing::CodeSignerCheck signer = signing::check_code_signer(signature.cms, directory.bytes, trust);
        if (!signer.problem.empty())
            return invalid(signer.problem);
        for (const macho::CodeDirectory& each : signature.directories)
            hashes.push_back({each.hash_type, each.cdhash});
        if (first) {
            report.status = signer.status;
            report.chain = signer.chain;
            report.timestamp = signer.timestamp_text;
            report.timestamp_state = signer.timestamp.state;
            first = false;
        }
    }
    struct stat st { };
    if (stat_at(contents.get(), "CodeResources", st, app + "/Contents/CodeResources") && S_ISREG(st.st_mode)) {
        const std::string ticket
            = read_file_at(contents.get(), "CodeResources", signing::kMaxTicketBytes, app + "/Contents/CodeResources");
        report.notarization
            = signing::check_ticket(std::vector<std::uint8_t>(ticket.begin(), ticket.end()), hashes, trust);
    }
    return report;
}

} // namespace mactools::notary
