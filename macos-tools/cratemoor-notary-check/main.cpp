// cratemoor-notary-check: the offline notarization pre-check.
//   cratemoor-notary-check [--json] [--keychain folder] [--list-at-most count] APP|PKG|ZIP
// The options are those of notary_check_command_line.cpp. Exit status 0: nothing would be
// rejected; 1: something would; 2: the input cannot be read (or the command line is wrong).
#include "digest.h"
#include "notary_check.h"
#include "notary_check_command_line.h"
#include "notary_log.h"
#include "posix_file.h"
#include "tool_cli.h"
#include "tool_environment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

constexpr int kCannotRead = 2;

int usage_error(const std::string& message)
{
    std::fprintf(mactools::error_stream(), "cratemoor-notary-check: %s\n", message.c_str());
    mactools::print_usage(notary_check_command_line());
    return kCannotRead;
}

// The SHA-256 of the input when it is a file; "" for a folder.
std::string input_digest(const std::string& path)
{
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    const mactools::UniqueFd fd = mactools::open_for_reading(path);
    mactools::Digest digest("sha256");
    std::vector<std::uint8_t> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0)
            mactools::throw_errno("cannot read", path);
        if (got == 0)
            break;
        digest.update(buffer.data(), std::size_t(got));
    }
    return mactools::to_hex(digest.finish());
}

} // namespace

int main(int argc, char** argv)
{
    if (const auto status = mactools::answer_help_or_version(notary_check_command_line(), argc, argv))
        return *status;
    const auto parsed = mactools::cli::parse(notary_check_command_line(), argc, argv);
    if (!parsed) {
        if (parsed.error->kind == mactools::cli::ParseError::Kind::missing_value)
            return usage_error("option " + parsed.error->argument + " needs a value");
        return usage_error("unknown option " + parsed.error->argument);
    }
    const auto& arguments = parsed.arguments;
    if (arguments.positionals().size() != 1)
        return usage_error(arguments.positionals().empty() ? "no app, package or zip archive given"
                                                           : "give one app, package or zip archive");
    const std::string& input = arguments.positionals().front();
    try {
        const std::string keychain = arguments.has("--keychain") ? arguments.value_or("--keychain", "")
                                                                 : mactools::environment::keychain_folder_or_empty();
        const bool system = mactools::environment::trust_system_certs();
        const mactools::signing::TrustStore trust = keychain.empty()
            ? mactools::signing::TrustStore(std::string(), system)
            : mactools::signing::TrustStore::for_keychain(keychain, system);
        std::uint64_t most_listed = 0;
        if (arguments.has("--list-at-most")) {
            const std::string count = arguments.value_or("--list-at-most", "");
            char* end = nullptr;
            errno = 0;
            most_listed = std::strtoull(count.c_str(), &end, 10);
            if (count.empty() || *end != '\0' || errno != 0 || most_listed == 0 || count.front() == '-')
                return usage_error("--list-at-most needs a count of 1 or more, not \"" + count + "\"");
        }
        std::ios::sync_with_stdio(false);
        // Each finding is written the moment it is found: a report of millions is never held.
        if (arguments.has("--json")) {
            mactools::notary::JsonLogWriter log(std::cout, mactools::notary::input_name_of(input), input_digest(input),
                                                mactools::environment::temp_folder(), most_listed);
            mactools::notary::check_for_notarization(input, trust, log);
            log.finish();
            std::cout.flush();
            return log.tally.findings == 0 ? 0 : 1;
        }
        mactools::notary::TextReportWriter report(std::cout, most_listed);
        mactools::notary::check_for_notarization(input, trust, report);
        report.finish();
        std::cout.flush();
        return report.tally.findings == 0 ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(mactools::error_stream(), "cratemoor-notary-check: %s\n", error.what());
        return kCannotRead;
    }
}
