#include "notary_check.h"

#include "binary_check.h"
#include "content_walker.h"
#include "dir_fd_walk.h"
#include "package_check.h"
#include "posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace mactools::notary {

namespace {

std::string name_of(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void add_offline_notes(const signing::TrustStore& trust, Report& report)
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

Report check_for_notarization(const std::string& path, const signing::TrustStore& trust, const ResourceLimits& limits)
{
    Report report;
    report.input_name = name_of(path);
    ContentWalker walker(trust, limits, report);
    try {
        const UniqueFd input(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!input.valid())
            throw InputError("cannot open \"" + path + "\": " + std::strerror(errno));
        struct stat st { };
        if (::fstat(input.get(), &st) != 0)
            throw InputError("cannot read \"" + path + "\": " + std::strerror(errno));
        if (S_ISDIR(st.st_mode)) {
            walker.walk_folder(input.get(), report.input_name);
            check_bundle_seal(path, report.input_name, trust, report);
        } else if (S_ISREG(st.st_mode)) {
            std::uint8_t head[kSniffBytes] = {};
            const ssize_t got = ::pread(input.get(), head, sizeof head, 0);
            if (got < 0)
                throw InputError("cannot read \"" + path + "\": " + std::strerror(errno));
            if (got >= 4 && std::memcmp(head, "xar!", 4) == 0) {
                check_package(path, report.input_name, trust, limits, walker, report);
            } else {
                switch (sniff_content(head, std::size_t(got))) {
                case ContentKind::zip: walker.walk_zip_file(path, report.input_name); break;
                case ContentKind::macho: {
                    if (std::uint64_t(st.st_size) > walker.file_limit())
                        throw LimitError(path + " is larger than " + describe_size(walker.file_limit()));
                    const std::string bytes = read_small_fd(input.get(), std::size_t(st.st_size), path);
                    walker.inspect(report.input_name, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), 0);
                    break;
                }
                case ContentKind::other:
                    throw InputError("\"" + path + "\" is not an app, a flat package, a zip archive or a Mach-O file");
                }
            }
        } else {
            throw InputError("\"" + path + "\" is not an app, a flat package, a zip archive or a Mach-O file");
        }
    } catch (const InputError&) {
        throw;
    } catch (const std::exception& error) {
        throw InputError(report.input_name + ": " + error.what());
    }
    add_offline_notes(trust, report);
    return report;
}

} // namespace mactools::notary
