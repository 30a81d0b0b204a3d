// pkgutil: queries flat packages and the receipts of installed packages. The commands and
// options are those of pkgutil_command_line.cpp.
#include "app_signature_check.h"
#include "format_error.h"
#include "keychain.h"
#include "package_flattener.h"
#include "path_parts.h"
#include "pkgutil_command_line.h"
#include "query_command.h"
#include "receipts.h"
#include "signature_check.h"
#include "tool_cli.h"
#include "tool_environment.h"

#include <cstdio>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <variant>

namespace {

// Writes text to stdout and throws if stdout fails (a closed pipe, a full disk).
void print(const std::string& text)
{
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
        throw mactools::IoError("cannot write to standard output");
    if (std::fflush(stdout) != 0)
        throw mactools::IoError("cannot write to standard output");
}

void print_error(const std::string& text)
{
    std::fputs(text.c_str(), mactools::error_stream());
}

// --check-signature PKG: the report, exit 0 when the signature verifies (whatever
// the trust its chain earns; the status line says which), 1 when there is none or it
// does not verify.
int check_signature(const std::string& package)
{
    using namespace mactools::signing;
    try {
        const TrustStore trust = TrustStore::for_keychain(mactools::environment::keychain_folder(),
                                                          mactools::environment::trust_system_certs());
        // An app bundle is judged by its main executable's code signature, as a Mac's pkgutil does.
        struct stat st { };
        const bool bundle = ::stat(package.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        const SignatureReport report
            = bundle ? mactools::notary::check_app_signature(package, trust) : check_package_signature(package, trust);
        const std::string name = mactools::name_of(package);
        print(format_signature_report(name, report));
        switch (report.status) {
        case SignatureStatus::untrusted:
        case SignatureStatus::expired:
        case SignatureStatus::trusted:
        case SignatureStatus::developer_id:
        case SignatureStatus::apple_software: return 0;
        default: return 1;
        }
    } catch (const std::exception& e) {
        print_error("pkgutil: Could not check the signature of \"" + package + "\": " + e.what() + "\n");
        return 1;
    }
}

// --flatten DIR PKG, --flatten-full: exit 0 when the package was written, 1 (and no package)
// otherwise.
int flatten(const std::string& directory, const std::string& package, mactools::FlattenDepth depth)
{
    try {
        mactools::flatten_package(directory, package, depth);
        return 0;
    } catch (const std::exception& e) {
        print_error("pkgutil: cannot flatten \"" + directory + "\" into \"" + package + "\": " + e.what() + "\n");
        return 1;
    }
}

// Runs a command of the front end's own.
int run(const FrontEndRequest& request)
{
    switch (request.command) {
    case FrontEndCommand::check_signature: return check_signature(request.operands.at(0));
    case FrontEndCommand::flatten:
        return flatten(request.operands.at(0), request.operands.at(1), mactools::FlattenDepth::as_expanded);
    case FrontEndCommand::flatten_full:
        return flatten(request.operands.at(0), request.operands.at(1), mactools::FlattenDepth::payloads_too);
    }
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (const auto status = mactools::answer_help_or_version(pkgutil_command_line(), argc, argv))
        return *status;
    const std::optional<PkgutilRequest> request = read_pkgutil_command_line(argc, argv);
    if (!request)
        return 1;
    if (const auto* front_end = std::get_if<FrontEndRequest>(&*request))
        return run(*front_end);
    mactools::queries::Query query = std::get<mactools::queries::Query>(*request);
    query.receipts = mactools::receipts_dir(query.volume, mactools::environment::chosen_receipts_dir());
    query.temp_folder = mactools::environment::temp_folder();
    return mactools::queries::run_query(query, {print, print_error});
}
