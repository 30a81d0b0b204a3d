// pkgbuild: builds a component package from a folder (--root) or from bundles
// (--component), or describes a folder's bundles as a component property list (--analyze).
// The options are those of pkgbuild_command_line.cpp.
#include "component_builder.h"
#include "component_templates.h"
#include "format_error.h"
#include "pkgbuild_command_line.h"
#include "posix_file.h"
#include "signing_command_line.h"
#include "tool_cli.h"
#include "tool_environment.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using mactools::cli::ParsedArguments;
using Status = std::function<void(const std::string&)>;

constexpr const char* kGeneratorVersion = "Cratemoor-pkgbuild-1.0";

int error(const std::string& message)
{
    std::fprintf(mactools::error_stream(), "pkgbuild: error: %s\n", message.c_str());
    return 1;
}

int usage()
{
    return mactools::print_usage(pkgbuild_command_line());
}

int report(const mactools::cli::ParseError& problem)
{
    if (problem.kind == mactools::cli::ParseError::Kind::missing_value)
        return error("option " + problem.argument + " needs a value");
    std::fprintf(mactools::error_stream(), "pkgbuild: unrecognized option %s\n", problem.argument.c_str());
    return usage();
}

// Used for messages only. It puts the working directory in front without resolving `..` or links,
// and gives the path back as it came when that directory cannot be read.
std::string absolute(const std::string& path)
{
    if (!path.empty() && path.front() == '/')
        return path;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd))
        return path;
    return std::string(cwd) + "/" + path;
}

bool is_directory(const std::string& path)
{
    // stat follows symbolic links, so a link to a folder passes. A missing path and a plain file
    // both give false.
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A command line of none of the usage's shapes prints the usage; an option this pkgbuild
// does not support, an error. Returns the exit status then.
std::optional<int> refuse_unusable(const ParsedArguments& arguments)
{
    const bool has_root = arguments.has("--root");
    const bool no_payload = arguments.has("--nopayload");
    if (arguments.positionals().size() != 1 || (arguments.has("--analyze") && (!has_root || no_payload)))
        return usage();
    if (no_payload ? has_root || arguments.has("--component") : has_root == arguments.has("--component"))
        return usage();
    if (arguments.has("--large-payload"))
        return error("--large-payload is not supported by this pkgbuild: the payload format a Mac writes for files "
                     "of 8 GiB and more could not be confirmed from a Mac-made package, so it is not guessed");
    if (arguments.has("--preserve-xattr"))
        return error("--preserve-xattr is not supported by this pkgbuild: how a Mac stores extended attributes in "
                     "the payload could not be confirmed from a Mac-made package, so it is not guessed");
    return std::nullopt;
}

// pkgbuild --analyze --root ROOT PLIST.
int analyze(const std::string& root, const std::string& output, const Status& status)
{
    if (!is_directory(root))
        return error("Specified root path \"" + absolute(root) + "\" does not exist.");
    try {
        mactools::write_analyzed_component_plist(root, output, status);
    } catch (const std::exception& e) {
        return error(e.what());
    }
    return 0;
}

// What the package holds and how it installs, from the command line: the root or the
// bundles, the component property list, the scripts, ownership and compression. Throws
// std::invalid_argument for a path that does not exist or a choice pkgbuild does not know.
mactools::ComponentOptions package_contents(const ParsedArguments& arguments)
{
    const auto refuse = [](const std::string& message) { throw std::invalid_argument(message); };
    mactools::ComponentOptions build;
    build.root = arguments.value_or("--root", "");
    build.component_bundles = arguments.values("--component");
    const bool has_root = arguments.has("--root");
    if (has_root && !is_directory(build.root))
        refuse("Specified root path \"" + absolute(build.root) + "\" does not exist.");
    for (const std::string& component : build.component_bundles)
        if (!is_directory(component))
            refuse("Specified component path \"" + absolute(component) + "\" does not exist.");
    if (const auto plist = arguments.value("--component-plist")) {
        if (!has_root)
            refuse("--component-plist goes with --root; --component takes pkgbuild's defaults");
        build.component_plist = *plist;
        if (!is_regular_file(build.component_plist))
            refuse("Specified component property list \"" + absolute(build.component_plist) + "\" does not exist.");
    }
    if (const auto scripts = arguments.value("--scripts")) {
        build.scripts_dir = *scripts;
        if (!is_directory(build.scripts_dir))
            refuse("Specified scripts path \"" + absolute(build.scripts_dir) + "\" does not exist.");
    }
    if (const auto ownership = arguments.value("--ownership")) {
        if (*ownership != "recommended" && *ownership != "preserve" && *ownership != "preserve-other")
            refuse("--ownership must be recommended, preserve or preserve-other");
        build.root_ownership = *ownership == "recommended";
        if (*ownership == "preserve-other")
            build.recommended_for_uid = ::getuid();
    }
    if (const auto compression = arguments.value("--compression");
        compression && *compression != "legacy" && *compression != "latest")
        refuse("--compression must be legacy or latest");
    const std::vector<std::string> filters = arguments.values("--filter");
    if (!filters.empty())
        build.filters = filters;
    build.no_payload = arguments.has("--nopayload");
    return build;
}

// A version as --min-os-version takes it: numbers separated by dots ("10.13", "12.0.1").
bool is_os_version(const std::string& text)
{
    if (text.empty() || text.front() == '.' || text.back() == '.')
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(std::isdigit(static_cast<unsigned char>(text[i])) || (text[i] == '.' && text[i - 1] != '.')))
            return false;
    return true;
}

// Whether macOS `version` (numbers and dots, is_os_version) is 10.10 or later.
bool reads_pbzx_payloads(const std::string& version)
{
    const auto dot = version.find('.');
    const long major = std::stol(version.substr(0, std::min<std::size_t>(dot, 9)));
    const long minor = dot == std::string::npos ? 0 : std::stol(version.substr(dot + 1, 9));
    return major > 10 || (major == 10 && minor >= 10);
}

// --prior's version: the prior package's version read as an integer (its leading digits,
// 0 when it has none), plus one.
std::string next_version(const std::string& prior)
{
    std::size_t digits = 0;
    while (digits < prior.size() && digits < 18 && std::isdigit(static_cast<unsigned char>(prior[digits])))
        ++digits;
    const long long number = digits == 0 ? 0 : std::stoll(prior.substr(0, digits));
    return std::to_string(number + 1);
}

// The package's identifier, version and install location, from the command line (and
// --prior, which the explicit options override), its minimum macOS and its --info
// template; throws std::invalid_argument for an empty identifier or a malformed version.
void add_package_details(const ParsedArguments& arguments, mactools::ComponentOptions& build)
{
    if (const auto prior = arguments.value("--prior")) {
        if (!is_regular_file(*prior))
            throw std::invalid_argument("Specified prior package \"" + absolute(*prior) + "\" does not exist.");
        const mactools::PackageInfo info = mactools::read_prior_package_info(*prior);
        build.identifier = info.identifier;
        build.install_location = info.install_location;
        build.version = next_version(info.version);
    }
    if (const auto identifier = arguments.value("--identifier")) {
        build.identifier = *identifier;
        if (build.identifier.empty())
            throw std::invalid_argument("the package identifier is empty");
    }
    if (const auto version = arguments.value("--version"))
        build.version = *version;
    if (const auto location = arguments.value("--install-location"))
        build.install_location = *location;
    if (const auto minimum = arguments.value("--min-os-version")) {
        if (!is_os_version(*minimum))
            throw std::invalid_argument("--min-os-version takes a macOS version such as 10.13 or 12.0, not \""
                                        + *minimum + "\"");
        build.min_os_version = *minimum;
    }
    // "latest" picks the newer payload format when --min-os-version allows it: the pbzx
    // (xz) payload macOS reads since 10.10; otherwise the 10.5-compatible gzip.
    if (arguments.value("--compression") == std::optional<std::string>("latest") && !build.min_os_version.empty()
        && reads_pbzx_payloads(build.min_os_version))
        build.payload_codec = "pbzx";
    if (const auto info = arguments.value("--info")) {
        if (!is_regular_file(*info))
            throw std::invalid_argument("Specified PackageInfo template \"" + absolute(*info) + "\" does not exist.");
        build.postinstall_action = mactools::read_info_template(*info).postinstall_action;
    }
}

// Builds the package the command line describes into `output`, signed when it asks. Every
// path and choice is checked, and the identity found, before anything is built: a name that
// matches none, or several, leaves no package behind. Throws on any failure.
void build_package(const ParsedArguments& arguments, const std::string& output, const Status& status)
{
    mactools::ComponentOptions build = package_contents(arguments);
    const std::optional<mactools::signing::SigningJob> signing = mactools::signing_cli::signing_job(arguments);
    add_package_details(arguments, build);
    build.source_date_epoch = mactools::environment::source_date_epoch();
    build.generator_version = kGeneratorVersion;
    build.status = status;
    const mactools::signing::SignedBuild how = mactools::signing_cli::signed_build(
        arguments, "pkgbuild", mactools::signing::SignedArchive::package, build.status);
    mactools::signing::build_maybe_signed(
        signing, how, [&](const std::string& path) { mactools::build_component_package(build, path); }, output);
}

} // namespace

int main(int argc, char** argv)
{
    if (const auto status = mactools::answer_help_or_version(pkgbuild_command_line(), argc, argv))
        return *status;
    const auto parsed = mactools::cli::parse(pkgbuild_command_line(), argc, argv);
    if (!parsed)
        return report(*parsed.error);
    const ParsedArguments& arguments = parsed.arguments;
    if (const auto status = refuse_unusable(arguments))
        return *status;
    const std::string output = arguments.positionals().front();
    const bool quiet = arguments.has("--quiet");
    const Status status = [quiet](const std::string& line) {
        if (!quiet)
            std::printf("pkgbuild: %s\n", line.c_str());
    };
    if (arguments.has("--analyze"))
        return analyze(arguments.value_or("--root", ""), output, status);
    try {
        build_package(arguments, output, status);
    } catch (const mactools::signing::IdentityNotFound& e) {
        return error(e.what());
    } catch (const mactools::IoError& e) {
        return error("Cannot write package to \"" + output + "\". (" + e.what() + ")");
    } catch (const std::exception& e) {
        return error(e.what());
    }
    if (!quiet)
        std::printf("pkgbuild: Wrote package to %s\n", output.c_str());
    return 0;
}
