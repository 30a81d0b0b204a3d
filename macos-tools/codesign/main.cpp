// codesign: signs, verifies and displays the code signatures of Mach-O files and bundles.
//   codesign -s identity [-i identifier] [-o flags] [--entitlements path] [-f] path ...
//   codesign -v [--deep] [--strict] path ...
//   codesign -d [-v...] [-r-] [--entitlements :-] path ...
//   codesign --remove-signature path ...
// The options are those of codesign_command_line.cpp; messages go to standard error as a
// Mac's codesign writes them ("PATH: valid on disk").
#include "cms_chain.h"
#include "code_signer.h"
#include "codesign_command_line.h"
#include "format_error.h"
#include "keychain.h"
#include "plist.h"
#include "posix_file.h"
#include "requirements.h"
#include "signature_display.h"
#include "signer_classification.h"
#include "timestamp_request.h"
#include "tool_cli.h"
#include "tool_environment.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace cs = mactools::codesigning;
namespace signing = mactools::signing;

namespace {

constexpr int kFailed = 1, kUsage = 2, kRequirementNotSatisfied = 3;

void say(const std::string& line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
}

int usage_error(const std::string& message)
{
    say("codesign: " + message);
    mactools::print_usage(codesign_command_line());
    return kUsage;
}

// Why each option of a Mac's codesign that is not built here is refused.
std::string refusal(const std::string& key)
{
    if (key == "-R")
        return "testing against an explicit requirement (-R) is not supported; --verify judges the designated one";
    if (key == "-a")
        return "-a: every architecture is signed and verified together";
    if (key == "-h")
        return "-h: there are no running Mac processes to ask";
    if (key == "-D" || key == "--detached-database")
        return key + ": detached signatures are not supported; signatures are embedded";
    if (key == "-P")
        return "-P: the page size is 4096, as a Mac's for macOS code";
    if (key == "--preserve-metadata")
        return "--preserve-metadata: give the identifier, entitlements and flags again instead";
    if (key == "--dryrun")
        return "--dryrun is not supported";
    if (key == "--validate-constraint")
        return "--validate-constraint: launch constraints are not supported";
    if (key == "--digest-algorithm")
        return "--digest-algorithm: the hashes follow the deployment target (SHA-256, plus SHA-1 before 10.11.4)";
    return key + " is not supported";
}

std::vector<std::string> refused_keys()
{
    return {"-R",
            "-a",
            "-h",
            "-D",
            "--detached-database",
            "-P",
            "--preserve-metadata",
            "--file-list",
            "--bundle-version",
            "--launch-constraint-self",
            "--launch-constraint-parent",
            "--launch-constraint-responsible",
            "--library-constraint",
            "--enforce-constraint-validity",
            "--check-notarization",
            "--dryrun",
            "--digest-algorithm",
            "--no-strict",
            "--validate-constraint",
            "--sign-time"};
}

struct Common {
    std::string keychain;
    signing::TrustStore trust;
    int verbosity = 0;
    bool go_on = false; // --continue: the next path after one fails
};

bool apple_anchored(const signing::Identity& identity, const signing::TrustStore& trust)
{
    if (trust.configured()) {
        const signing::ChainEvaluation evaluation = trust.evaluate_chain(identity.certificate.get(), identity.chain);
        return !evaluation.chain.empty()
            && signing::is_one_of_roots(evaluation.chain.back().get(), trust.apple_roots());
    }
    for (const mactools::crypto::SharedX509& cert : identity.chain)
        if (X509_check_issued(cert.get(), cert.get()) == X509_V_OK
            && signing::is_one_of_roots(cert.get(), trust.apple_roots()))
            return true;
    return false;
}

int sign(const mactools::cli::ParsedArguments& arguments, const Common& common)
{
    const std::string name = *arguments.value("-s");
    cs::SigningSettings settings;
    std::vector<signing::Identity> identities;
    if (name != "-") {
        try {
            identities = signing::read_identities(common.keychain, common.trust);
            settings.request.identity = &signing::select_identity(identities, name);
        } catch (const signing::IdentityNotFound&) {
            say(name + ": no identity found");
            return kFailed;
        }
        settings.request.apple_anchored = apple_anchored(*settings.request.identity, common.trust);
    }
    if (const auto identifier = arguments.value("-i")) {
        settings.request.identifier = *identifier;
        settings.identifier_given = true;
    }
    settings.identifier_prefix = arguments.value_or("--prefix", "");
    settings.force = arguments.has("-f");
    settings.deep = arguments.has("--deep");
    if (const auto version = arguments.value("--runtime-version")) {
        unsigned major = 0, minor = 0, patch = 0;
        if (std::sscanf(version->c_str(), "%u.%u.%u", &major, &minor, &patch) < 2 || major > 0xFFFF || minor > 255
            || patch > 255)
            return usage_error("--runtime-version \"" + *version + "\" is not a version (x.y or x.y.z)");
        settings.request.runtime_version = (major << 16) | (minor << 8) | patch;
    }
    if (const auto flags = arguments.value("-o")) {
        try {
            settings.request.flags = cs::parse_option_flags(*flags);
        } catch (const std::invalid_argument& bad) {
            return usage_error("unrecognized option flag \"" + std::string(bad.what()) + "\"");
        }
    }
    if (const auto entitlements = arguments.value("--entitlements")) {
        try {
            settings.request.entitlements_xml = cs::read_whole_file(*entitlements, 1u << 20);
            const auto& xml = *settings.request.entitlements_xml;
            mactools::plist::parse(xml.data(), xml.size());
        } catch (const std::exception& e) {
            say(*entitlements + ": cannot read entitlement data (" + std::string(e.what()) + ")");
            return kFailed;
        }
    }
    settings.request.cms.signing_time = mactools::environment::source_date_epoch();
    // A trusted timestamp: asked for, refused, or by default for a Developer ID identity.
    const std::string timestamp = arguments.has("--timestamp") ? arguments.value_or("--timestamp", "") : "(default)";
    bool timestamped = false;
    if (settings.request.identity != nullptr) {
        if (timestamp == "(default)")
            timestamped = signing::has_developer_id_mark(settings.request.identity->certificate.get(),
                                                         signing::DeveloperIdKind::application);
        else
            timestamped = timestamp != "none";
    }
    if (timestamped) {
        const std::string url = timestamp.empty() || timestamp == "(default)"
            ? mactools::environment::timestamp_authority_url()
            : timestamp;
        // The authority's token is judged whole, against the keychain's anchors, before it is used.
        settings.request.cms.timestamp
            = signing::rfc3161_authority(url,
                                         std::make_shared<const signing::TrustStore>(signing::TrustStore::for_keychain(
                                             common.keychain, mactools::environment::trust_system_certs())));
    }
    settings.signed_one = [&](const std::string& path, const std::string& format, const std::string& identifier) {
        if (common.verbosity >= 1)
            say(path + ": signed " + format + " [" + identifier + "]");
    };
    int status = 0;
    for (const std::string& path : arguments.positionals()) {
        if (status != 0 && !common.go_on)
            break; // without --continue the first failure ends the run
        try {
            if (common.verbosity >= 1 && settings.force) {
                const cs::PathVerification before = cs::verify_path(path, common.trust, false);
                for (const cs::SliceVerification& slice : before.slices)
                    if (slice.verdict != cs::SliceVerdict::not_signed) {
                        say(path + ": replacing existing signature");
                        break;
                    }
            }
            cs::sign_path(path, settings);
        } catch (const cs::CodeSigningError& e) {
            say(path + ": " + e.what());
            if (!e.subcomponent().empty())
                say("In subcomponent: " + e.subcomponent());
            status = kFailed;
        } catch (const std::exception& e) {
            say(path + ": " + e.what());
            status = kFailed;
        }
    }
    return status;
}

// The path a bundle's lines name: its main executable.
int verify(const mactools::cli::ParsedArguments& arguments, const Common& common)
{
    int status = 0;
    const bool strict = arguments.has("--strict");
    for (const std::string& path : arguments.positionals()) {
        if (status != 0 && !common.go_on)
            break; // without --continue the first failure ends the run
        try {
            const cs::PathVerification found = cs::verify_path(path, common.trust, arguments.has("--deep"));
            if (!found.macho) {
                say(path + ": code object is not signed at all");
                status = std::max(status, kFailed);
                continue;
            }
            bool failed = false;
            for (const cs::SliceVerification& slice : found.slices) {
                if (slice.verdict == cs::SliceVerdict::valid)
                    continue;
                say(path + ": " + cs::verdict_message(slice.verdict));
                if (found.slices.size() > 1)
                    say("In architecture: " + slice.architecture);
                if (common.verbosity >= 2 && !slice.problem.empty())
                    say(slice.problem);
                failed = true;
                break;
            }
            if (!failed && found.bundle && !found.slices.empty()) {
                std::error_code error;
                if (!std::filesystem::is_regular_file(found.bundle->code_resources, error)) {
                    say(path + ": code object is not signed at all");
                    failed = true;
                }
            }
            if (!failed && !found.nested_failure.empty()) {
                say(path + ": " + found.nested_message);
                say("In subcomponent: " + found.nested_failure);
                failed = true;
            }
            if (!failed && !found.resource_problems.empty()) {
                say(path + ": " + cs::verdict_message(cs::SliceVerdict::resources_modified));
                for (const std::string& line : found.resource_problems)
                    say(line);
                failed = true;
            }
            if (!failed && strict && found.bundle) {
                const std::vector<std::uint8_t> seal = cs::read_whole_file(found.bundle->code_resources, 64u << 20);
                const mactools::plist::Value root = mactools::plist::parse(seal.data(), seal.size());
                if (const mactools::plist::Value* files = root.get("files2"))
                    for (const mactools::plist::DictEntry& entry : files->dict)
                        if (const mactools::plist::Value* target = entry.value.get("symlink")) {
                            const std::filesystem::path resolved
                                = (std::filesystem::path(found.bundle->contents) / entry.key).parent_path()
                                / target->text;
                            const std::string normal = resolved.lexically_normal().string();
                            if (target->text.front() == '/' || normal.rfind(found.bundle->root, 0) != 0) {
                                say(path + ": invalid destination for symbolic link in bundle");
                                say(found.bundle->contents + "/" + entry.key);
                                failed = true;
                                break;
                            }
                        }
            }
            if (failed) {
                status = std::max(status, kFailed);
                continue;
            }
            if (common.verbosity >= 1)
                say(path + ": valid on disk");
            bool satisfied = true;
            for (const cs::SliceVerification& slice : found.slices)
                satisfied = satisfied && slice.satisfies_designated;
            if (!satisfied) {
                say(path + ": does not satisfy its designated Requirement");
                status = std::max(status, kRequirementNotSatisfied);
            } else if (common.verbosity >= 1) {
                say(path + ": satisfies its Designated Requirement");
            }
        } catch (const std::exception& e) {
            say(path + ": " + e.what());
            status = std::max(status, kFailed);
        }
    }
    return status;
}

int display(const mactools::cli::ParsedArguments& arguments, const Common& common)
{
    int status = 0;
    for (const std::string& path : arguments.positionals()) {
        if (status != 0 && !common.go_on)
            break; // without --continue the first failure ends the run
        try {
            const cs::PathVerification found = cs::verify_path(path, common.trust, false);
            bool is_signed = false;
            for (const cs::SliceVerification& slice : found.slices)
                is_signed = is_signed || slice.signature.has_value();
            if (!found.macho || !is_signed) {
                say(path + ": code object is not signed at all");
                status = kFailed;
                continue;
            }
            const cs::SliceVerification& slice = cs::displayed_slice(found.slices);
            if (arguments.has("--extract-certificates") && slice.signature) {
                const std::string prefix = arguments.value_or("--extract-certificates", "");
                const cs::CmsChain chain = cs::read_cms_chain(slice.signature->cms);
                for (std::size_t n = 0; n < chain.certificates.size(); ++n) {
                    const std::vector<std::uint8_t> der = mactools::crypto::to_der(chain.certificates[n].get());
                    mactools::write_file((prefix.empty() ? "codesign" : prefix) + std::to_string(n), der.data(),
                                         der.size(), 0644);
                }
            }
            cs::DisplayContext context;
            context.executable = found.bundle ? found.bundle->executable : path;
            context.format
                = (found.bundle ? found.bundle->kind + " with " : std::string()) + cs::macho_format(found.slices);
            context.verbosity = std::max(common.verbosity, 0);
            if (found.bundle) {
                try {
                    const auto info = cs::read_whole_file(found.bundle->info_plist, 16u << 20);
                    context.info_plist_entries = mactools::plist::parse(info.data(), info.size()).dict.size();
                    std::error_code error;
                    if (std::filesystem::is_regular_file(found.bundle->code_resources, error))
                        if (const auto counts
                            = cs::seal_counts(cs::read_whole_file(found.bundle->code_resources, 64u << 20)))
                            context.sealed_resources = cs::DisplayContext::Resources{2, counts->rules, counts->files};
                } catch (const std::exception&) {
                }
            }
            if (!slice.signature) {
                say(path + ": code object is not signed at all");
                status = kFailed;
                continue;
            }
            if (context.verbosity == 0) {
                say("Executable=" + context.executable);
            } else {
                for (const std::string& line : cs::display_lines(slice, context))
                    say(line);
            }
            if (arguments.has("-r") && arguments.value_or("-r", "") == "-")
                std::printf("%s\n", cs::requirements_text(slice).c_str());
            if (const auto where = arguments.value("--entitlements"); where && (*where == "-" || *where == ":-"))
                if (slice.signature->entitlements)
                    std::fwrite(slice.signature->entitlements->data(), 1, slice.signature->entitlements->size(),
                                stdout);
        } catch (const std::exception& e) {
            say(path + ": " + e.what());
            status = kFailed;
        }
    }
    return status;
}

int remove(const mactools::cli::ParsedArguments& arguments, const Common& common)
{
    int status = 0;
    for (const std::string& path : arguments.positionals()) {
        if (status != 0 && !common.go_on)
            break; // without --continue the first failure ends the run
        try {
            cs::remove_signature(path);
        } catch (const std::exception& e) {
            say(path + ": " + e.what());
            status = kFailed;
        }
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    if (const auto status = mactools::answer_help_or_version(codesign_command_line(), argc, argv))
        return *status;
    std::vector<mactools::cli::Option> table;
    for (const auto& group : codesign_command_line().groups)
        table.insert(table.end(), group.options.begin(), group.options.end());
    const auto parsed = mactools::cli::parse(table, codesign_command_line().syntax, argc, argv);
    if (!parsed) {
        const mactools::cli::ParseError& problem = *parsed.error;
        if (problem.kind == mactools::cli::ParseError::Kind::missing_value)
            return usage_error("option " + problem.argument + " requires an argument");
        if (problem.kind == mactools::cli::ParseError::Kind::second_command)
            return usage_error("only one operation may be given (" + problem.other_option + " and " + problem.option
                               + ")");
        return usage_error("unrecognized option `" + problem.argument + "'");
    }
    const mactools::cli::ParsedArguments& arguments = parsed.arguments;
    for (const std::string& key : refused_keys())
        if (arguments.has(key))
            return usage_error(refusal(key));
    const bool signing = arguments.has("-s"), displaying = arguments.has("-d"),
               removing = arguments.has("--remove-signature");
    const bool verifying = !signing && !displaying && !removing && arguments.has("-v");
    if (!signing && !displaying && !removing && !verifying)
        return usage_error("no operation given (-s, -v, -d or --remove-signature)");
    if (arguments.positionals().empty())
        return usage_error("no path given");
    if (signing && arguments.has("-r"))
        return usage_error(
            "-r: signing with explicit requirements is not supported; the designated requirement is derived");

    Common common{
        mactools::environment::keychain_folder(arguments.value("--keychain")),
        signing::TrustStore::for_keychain(mactools::environment::keychain_folder(arguments.value("--keychain")),
                                          mactools::environment::trust_system_certs()),
        0};
    common.verbosity = static_cast<int>(arguments.count("-v")) - (verifying ? 1 : 0);
    common.go_on = arguments.has("--continue");
    if (arguments.has("--verbose")) {
        const std::string level = arguments.value_or("--verbose", "");
        common.verbosity += level.empty() ? 1 : std::atoi(level.c_str());
    }
    if (signing)
        return sign(arguments, common);
    if (displaying)
        return display(arguments, common);
    if (removing)
        return remove(arguments, common);
    return verify(arguments, common);
}
