// productbuild: builds a product archive from component packages.
//   productbuild --package P.pkg [--package Q.pkg ...] [options] product-output-path
//   productbuild --synthesize --package P.pkg [...] distribution-output-path
//   productbuild --distribution DIST [--package-path DIR ...] [options] product-output-path
//   productbuild --component X.app install-location [--component ...] [options] product-output-path
//   productbuild --root ROOT install-location --identifier ID --version V [options] product-output-path
// The options are those of productbuild_command_line.cpp.
#include "component_builder.h"
#include "format_error.h"
#include "path_parts.h"
#include "posix_file.h"
#include "product_builder.h"
#include "product_requirements.h"
#include "productbuild_command_line.h"
#include "signing_command_line.h"
#include "tool_cli.h"
#include "tool_environment.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using mactools::cli::ParsedArguments;
using Status = std::function<void(const std::string&)>;

int error(const std::string& message)
{
    std::fprintf(mactools::error_stream(), "productbuild: error: %s\n", message.c_str());
    return 1;
}

// One --component: a bundle and where it installs.
struct BundleComponent {
    std::string bundle;
    std::string install_location;
};

// The bundle's file name without ".app" (or whatever it ends in), for its package's name.
std::string package_stem(std::string bundle)
{
    std::string name = mactools::name_of(bundle);
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Each bundle becomes a component package of its own, named after it, in `folder`;
// its identifier and version are the bundle's, as pkgbuild --component derives them.
std::vector<mactools::ProductPackage> build_bundle_components(const std::vector<BundleComponent>& components,
                                                              const std::string& folder,
                                                              std::optional<std::int64_t> source_date_epoch)
{
    std::vector<mactools::ProductPackage> packages;
    for (const BundleComponent& component : components) {
        mactools::ComponentOptions options;
        // Every pass starts from fresh options, so nothing set for one bundle carries over to the
        // next; each package holds exactly one bundle.
        options.component_bundles = {component.bundle};
        options.install_location = component.install_location;
        options.source_date_epoch = source_date_epoch;
        options.generator_version = "Cratemoor-productbuild-1.0";
        const std::string path = folder + "/" + package_stem(component.bundle) + ".pkg";
        // The folder of a bundle plays no part in its package's path, so "a/Foo.app" and
        // "b/Foo.app" would both become Foo.pkg. The check comes before the build, so that the
        // second package is never written over the first.
        if (std::any_of(packages.begin(), packages.end(),
                        [&](const mactools::ProductPackage& built) { return built.path == path; }))
            throw mactools::FormatError("two --component bundles are named \"" + package_stem(component.bundle)
                                        + "\"; their packages would share a name");
        mactools::build_component_package(options, path);
        packages.push_back({path, {}});
    }
    return packages;
}

// --root: the folder becomes a component package installed in `install_location`, with
// the product's identifier and version, named after the identifier, in `folder`.
mactools::ProductPackage build_root_component(const std::string& root, const std::string& install_location,
                                              const mactools::ProductDescription& product, const std::string& folder,
                                              std::optional<std::int64_t> source_date_epoch)
{
    mactools::ComponentOptions options;
    options.root = root;
    options.install_location = install_location;
    options.identifier = product.identifier;
    options.version = product.version;
    options.source_date_epoch = source_date_epoch;
    options.generator_version = "Cratemoor-productbuild-1.0";
    const std::string path = folder + "/" + product.identifier + ".pkg";
    mactools::build_component_package(options, path);
    return {path, {}};
}

int usage()
{
    return mactools::print_usage(productbuild_command_line());
}

int report(const mactools::cli::ParseError& problem)
{
    if (problem.kind == mactools::cli::ParseError::Kind::missing_value)
        return error(problem.option == "--component" ? "option --component needs a bundle and an install location"
                                                     : "option " + problem.argument + " needs a value");
    std::fprintf(mactools::error_stream(), "productbuild: unrecognized option %s\n", problem.argument.c_str());
    return usage();
}

// A command line of none of the usage's shapes prints the usage; options that do not go
// together, an error. Returns the exit status then.
std::optional<int> refuse_unusable(const ParsedArguments& arguments)
{
    if (arguments.positionals().size() != 1)
        return usage();
    const bool from_distribution = arguments.has("--distribution");
    const bool has_packages = arguments.has("--package");
    const bool synthesize = arguments.has("--synthesize");
    if (arguments.has("--component") && (from_distribution || has_packages || synthesize))
        return error("--component builds its own packages; it takes no --package, --distribution or --synthesize");
    if (arguments.has("--root")) {
        if (arguments.has("--component") || from_distribution || has_packages || synthesize)
            return error("--root builds its own package; it takes no --component, --package, --distribution or "
                         "--synthesize");
        if (!arguments.has("--identifier") || !arguments.has("--version"))
            return error("--root makes the folder a component package: name its identifier with --identifier and "
                         "its version with --version");
    }
    if (arguments.has("--content"))
        return error("--content is not supported by this productbuild: how a Mac lays out a product archive of "
                     "in-app content could not be confirmed from a Mac-made one, so it is not guessed");
    if (from_distribution && synthesize)
        return error("--synthesize writes the Distribution for --package packages; it takes no --distribution");
    if (from_distribution && has_packages)
        return error("--distribution takes its packages from the Distribution; name their folders with "
                     "--package-path, not --package");
    if (!from_distribution && !has_packages && !arguments.has("--component") && !arguments.has("--root"))
        return usage();
    if (synthesize && arguments.has("--sign"))
        return error("--synthesize writes a Distribution, which is not signed");
    if (from_distribution && (arguments.has("--product") || arguments.has("--min-os-version")))
        return error("--product and --min-os-version apply to a synthesized Distribution; with --distribution, put "
                     "the requirements in it");
    for (const char* option : {"--scripts", "--plugins"})
        if (arguments.has(option))
            return error(std::string(option)
                         + " is not supported by this productbuild: where a Mac puts that folder in the product "
                           "archive could not be confirmed from a Mac-made package, so it is not guessed");
    if (arguments.has("--large-payload"))
        return error("--large-payload is not supported by this productbuild: the payload format a Mac writes for "
                     "files of 8 GiB and more could not be confirmed from a Mac-made package, so it is not guessed");
    return std::nullopt;
}

// The product the command line describes, but for packages still to be built from bundles.
mactools::ProductOptions product_options(const ParsedArguments& arguments)
{
    mactools::ProductOptions build;
    for (const std::string& package : arguments.values("--package"))
        build.packages.push_back({package, {}});
    build.distribution = arguments.value_or("--distribution", "");
    build.package_paths = arguments.values("--package-path");
    build.resources_dir = arguments.value_or("--resources", "");
    build.product.identifier = arguments.value_or("--identifier", "");
    build.product.version = arguments.value_or("--version", "");
    if (const auto requirements = arguments.value("--product"))
        build.requirements = mactools::read_product_requirements(*requirements);
    build.min_os_version = arguments.value_or("--min-os-version", "");
    if (!build.min_os_version.empty() && build.min_os_version.find_first_not_of("0123456789.") != std::string::npos)
        throw mactools::FormatError("--min-os-version takes a macOS version such as 10.13 or 12.0, not \""
                                    + build.min_os_version + "\"");
    return build;
}

// The bundles of the --component options, each with its install location.
std::vector<BundleComponent> bundle_components(const ParsedArguments& arguments)
{
    const std::vector<std::string> values = arguments.values("--component");
    std::vector<BundleComponent> components;
    for (std::size_t i = 0; i + 1 < values.size(); i += 2)
        components.push_back({values[i], values[i + 1]});
    return components;
}

// productbuild --synthesize: the Distribution alone.
void write_distribution(const mactools::ProductOptions& build, const std::string& output)
{
    const std::string distribution = mactools::synthesize_product_distribution(
        build.packages, build.product, build.requirements, build.min_os_version);
    mactools::AtomicOutputFile out(output);
    mactools::write_all(out.fd(), reinterpret_cast<const std::uint8_t*>(distribution.data()), distribution.size(),
                        out.temp_path());
    out.commit();
}

// Builds the product archive into `output`, signed when the command line asks. The identity
// is found before anything is built: a name that matches none, or several, leaves no product
// behind. Throws on any failure.
void build_product(const ParsedArguments& arguments, mactools::ProductOptions build, const std::string& output,
                   const Status& status)
{
    const std::optional<mactools::signing::SigningJob> signing = mactools::signing_cli::signing_job(arguments);
    // Packages built from --component bundles live in a private folder until the
    // product archive holding them is written.
    std::optional<mactools::TempDirectory> component_folder;
    if (arguments.has("--component")) {
        component_folder.emplace(mactools::environment::temp_folder(), "productbuild-components");
        const std::vector<BundleComponent> components = bundle_components(arguments);
        build.packages = build_bundle_components(components, component_folder->path(), build.source_date_epoch);
        // A product made from bundles is titled after the first, as the Installer's window shows it.
        build.product.title = package_stem(components.front().bundle);
    }
    if (const auto root = arguments.values("--root"); !root.empty()) {
        component_folder.emplace(mactools::environment::temp_folder(), "productbuild-root");
        build.packages = {build_root_component(root.at(0), root.at(1), build.product, component_folder->path(),
                                               build.source_date_epoch)};
        // Titled after its identifier: the folder's own name is most often a build's scratch name.
        build.product.title = build.product.identifier;
    }
    const mactools::signing::SignedBuild how = mactools::signing_cli::signed_build(
        arguments, "productbuild", mactools::signing::SignedArchive::product, status);
    mactools::signing::build_maybe_signed(
        signing, how, [&](const std::string& path) { mactools::build_product_archive(build, path); }, output);
}

} // namespace

int main(int argc, char** argv)
{
    if (const auto status = mactools::answer_help_or_version(productbuild_command_line(), argc, argv))
        return *status;
    const auto parsed = mactools::cli::parse(productbuild_command_line(), argc, argv);
    if (!parsed)
        return report(*parsed.error);
    const ParsedArguments& arguments = parsed.arguments;
    if (const auto status = refuse_unusable(arguments))
        return *status;
    const std::string output = arguments.positionals().front();
    const bool quiet = arguments.has("--quiet");
    const Status status = [quiet](const std::string& line) {
        if (!quiet)
            std::printf("productbuild: %s\n", line.c_str());
    };
    try {
        mactools::ProductOptions build = product_options(arguments);
        build.source_date_epoch = mactools::environment::source_date_epoch();
        if (arguments.has("--synthesize")) {
            write_distribution(build, output);
            status("Wrote synthesized distribution to " + output);
            return 0;
        }
        build_product(arguments, std::move(build), output, status);
    } catch (const std::exception& e) {
        return error(e.what());
    }
    status("Wrote product to " + output);
    return 0;
}
