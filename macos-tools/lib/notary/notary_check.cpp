#include "notary_check.h"

#include "binary_check.h"
#include "content_walker.h"
#include "dir_fd_walk.h"
#include "package_check.h"
#include "path_parts.h"
#include "posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace mactools::notary {

namespace {

InputError not_checkable(const std::string& path)
{
    return InputError("\"" + path + "\" is not an app, a flat package, a zip archive or a Mach-O file");
}

void add_offline_notes(const signing::TrustStore& trust, ReportSink& report)
{
    if (!trust.configured())
        report.notes.push_back(
            "No trust anchors are set up (the keychain's trust/ folder): whether each certificate chain ends in "
            "one of Apple's roots and whether each timestamp comes from a trusted authority were not judged; "
            "only that the signatures and timestamp tokens are intact and that the certificates carry Apple's "
            "Developer ID marks and may sign code.");
    report.notes.push_back("Not checked offline: Apple's malware scan, whether a certificate has been revoked, and "
                           "whether a timestamp comes from Apple's own authority.");
}

} // namespace

std::string input_name_of(std::string path)
{
    return name_of(path);
}

Report check_for_notarization(const std::string& path, const signing::TrustStore& trust, const ResourceLimits& limits)
{
    Report report;
    report.input_name = input_name_of(path);
    ReportCollector collector(report);
    check_for_notarization(path, trust, collector, limits);
    report.notes = collector.notes;
    report.binaries = collector.tally.binaries;
    report.archives = collector.tally.archives;
    return report;
}

void check_for_notarization(const std::string& path, const signing::TrustStore& trust, ReportSink& report,
                            const ResourceLimits& limits)
{
    const std::string input_name = input_name_of(path);
    ContentWalker walker(trust, limits, report);
    try {
        const UniqueFd input(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!input.valid())
            throw InputError("cannot open \"" + path + "\": " + std::strerror(errno));
        struct stat st { };
        if (::fstat(input.get(), &st) != 0)
            throw InputError("cannot read \"" + path + "\": " + std::strerror(errno));
        if (S_ISDIR(st.st_mode)) {
            walker.walk_folder(input.get(), input_name);
            check_bundle_seal(path, input_name, trust, report);
        } else if (S_ISREG(st.st_mode)) {
            std::uint8_t head[kSniffBytes] = {};
            const ssize_t got = ::pread(input.get(), head, sizeof head, 0);
            if (got < 0)
                throw InputError("cannot read \"" + path + "\": " + std::strerror(errno));
            if (got >= 4 && std::memcmp(head, "xar!", 4) == 0) {
                check_package(path, input_name, trust, limits, walker, report);
            } else {
                switch (sniff_content(head, std::size_t(got))) {
                case ContentKind::zip: walker.walk_zip_file(path, input_name); break;
                case ContentKind::macho: {
                    const std::uint64_t binaries = report.tally.binaries;
                    off_t at = 0;
                    walker.inspect(
                        input_name, std::uint64_t(st.st_size),
                        [&](std::uint8_t* into, std::size_t size) {
                            const ssize_t read = ::pread(input.get(), into, size, at);
                            if (read < 0)
                                throw InputError("cannot read \"" + path + "\": " + std::strerror(errno));
                            at += read;
                            return std::size_t(read);
                        },
                        0);
                    if (report.tally.binaries == binaries)
                        throw not_checkable(path);
                    break;
                }
                case ContentKind::other: throw not_checkable(path);
                }
            }
        } else {
            throw not_checkable(path);
        }
    } catch (const InputError&) {
        throw;
    } catch (const std::exception& error) {
        // Named once: most messages from inside already start with the input's name.
        const std::string what = error.what();
        throw InputError(what.rfind(input_name + ": ", 0) == 0 ? what : input_name + ": " + what);
    }
    walker.judge_tickets();
    add_offline_notes(trust, report);
}

} // namespace mactools::notary
