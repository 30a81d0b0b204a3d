#include "productbuild_command_line.h"

#include "signing_command_line.h"

namespace cli = mactools::cli;

namespace {

std::vector<cli::Option> options()
{
    std::vector<cli::Option> table = {
        cli::value("--package", "pkg-path", "a component package (as pkgbuild writes them)").repeatable(),
        cli::values("--component", 2, "bundle-path install-path",
                    "a bundle made into a component package of its own,\n"
                    "installed in install-path (as pkgbuild --component)")
            .repeatable(),
        cli::values("--root", 2, "root-path install-path",
                    "a folder made into a component package (as pkgbuild --root)\n"
                    "installed in install-path; its identifier and version are\n"
                    "--identifier and --version"),
        cli::flag("--synthesize", "write only the Distribution for the packages"),
        cli::value("--distribution", "dist-path",
                   "the Distribution to use; its packages are looked for in\n"
                   "the --package-path folders, the current folder and its own"),
        cli::value("--package-path", "folder", "a folder holding packages the Distribution names").repeatable(),
        cli::value("--resources", "folder", "files for the Installer (Resources/ of the archive)"),
        cli::value("--product", "requirements-plist",
                   "pre-install requirements (\"os\", \"arch\") for the\n"
                   "synthesized Distribution"),
        cli::value("--min-os-version", "os-version", "the oldest macOS the synthesized Distribution allows"),
        cli::value("--identifier", "identifier", "the product's identifier"),
        cli::value("--version", "version", "the product's version"),
    };
    for (cli::Option& row : mactools::signing_cli::signing_options("product"))
        table.push_back(std::move(row));
    table.insert(table.end(),
                 {
                     cli::flag("--quiet", "print errors only"),
                     // Refused once the command line has parsed: where a Mac puts them in the archive
                     // could not be confirmed.
                     cli::value("--scripts", "scripts-path").unlisted(),
                     cli::value("--content", "content-path").unlisted(),
                     cli::value("--plugins", "plugins-path").unlisted(),
                     cli::flag("--large-payload").unlisted(),
                 });
    return table;
}

} // namespace

const cli::ToolCommandLine& productbuild_command_line()
{
    static const cli::ToolCommandLine tool = [] {
        cli::ToolCommandLine line;
        line.name = "productbuild";
        line.summary = "build a macOS product archive from component packages";
        line.usage = {
            "productbuild --package pkg-path [--package pkg-path ...] [options] product-output-path",
            "productbuild --synthesize [--product requirements-plist] --package pkg-path [...]\n"
            "                distribution-output-path",
            "productbuild --distribution dist-path [--package-path folder ...] [options] product-output-path",
            "productbuild --component bundle-path install-path [--component ...] [options] product-output-path",
            "productbuild --root root-path install-path --identifier identifier --version version [options]\n"
            "                product-output-path",
        };
        line.description = "The component packages become folders of the archive, their members copied as they are\n"
                           "stored; a Distribution installing each of them is written for --package, and the\n"
                           "pkg-refs of --distribution name the packages to take.\n";
        line.groups = {{"Options:", options()}};
        line.help_column = 30;
        return line;
    }();
    return tool;
}
