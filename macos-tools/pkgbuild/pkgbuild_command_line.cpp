#include "pkgbuild_command_line.h"

#include "signing_command_line.h"

namespace cli = mactools::cli;

namespace {

std::vector<cli::Option> options()
{
    std::vector<cli::Option> table = {
        // Told of in the usage lines.
        cli::value("--root", "root-path").unlisted(),
        cli::value("--component", "bundle-path").repeatable().unlisted(),
        cli::flag("--analyze").unlisted(),
        cli::value("--identifier", "identifier",
                   "unique identifier for this package (default: the\n"
                   "identifier of the one component bundle)"),
        cli::value("--version", "version",
                   "package version (default 0; with one --component,\n"
                   "the bundle's version)"),
        cli::value("--component-plist", "path",
                   "component property list (from --analyze) saying how\n"
                   "the bundles under --root are installed: relocation,\n"
                   "version checks, overwrite action"),
        cli::value("--install-location", "path", "default install location (default /)"),
        cli::value("--scripts", "scripts-path", "folder holding preinstall/postinstall"),
        cli::flag("--nopayload", "a package of scripts only, with no payload"),
        cli::value("--filter", "expression",
                   "leave out the paths of the root an extended regular\n"
                   "expression matches (repeatable; replaces the default\n"
                   "filters .svn, CVS, .DS_Store, .git and .hg)")
            .repeatable(),
        cli::value("--prior", "pkg-path",
                   "take the identifier and install location from a prior\n"
                   "package, and its version as an integer plus one"),
        cli::value("--info", "PackageInfo",
                   "a PackageInfo template whose postinstall-action the\n"
                   "package takes"),
        cli::value("--ownership", "recommended|preserve|preserve-other",
                   "root:wheel for every item (recommended, the default), the\n"
                   "owners on disk (preserve), or root:wheel only for the items\n"
                   "of the user running pkgbuild (preserve-other)"),
        cli::value("--compression", "legacy|latest",
                   "latest: a pbzx (xz) payload when --min-os-version is 10.10\n"
                   "or later, else gzip; legacy (the default): gzip"),
        cli::value("--min-os-version", "version", "the oldest macOS the package installs on"),
    };
    for (cli::Option& row : mactools::signing_cli::signing_options("package"))
        table.push_back(std::move(row));
    table.insert(table.end(),
                 {
                     cli::flag("--quiet", "print errors only"),
                     // Refused once the command line has parsed: their formats could not be confirmed.
                     cli::flag("--large-payload").unlisted(),
                     cli::flag("--preserve-xattr").unlisted(),
                 });
    return table;
}

} // namespace

const cli::ToolCommandLine& pkgbuild_command_line()
{
    static const cli::ToolCommandLine tool = [] {
        cli::ToolCommandLine line;
        line.name = "pkgbuild";
        line.summary = "build a macOS component package (flat .pkg) from a folder";
        line.usage = {
            "pkgbuild --root root-path [options] [--sign identity] package-output-path",
            "pkgbuild --component bundle-path [--component bundle-path ...] [options]\n"
            "                [--sign identity] package-output-path",
            "pkgbuild --nopayload --scripts scripts-path --identifier identifier [options]\n"
            "                package-output-path",
            "pkgbuild --analyze --root root-path component-plist-output-path",
        };
        line.groups = {{"Options:", options()}};
        // "-x" and "--" are output paths like any other.
        line.syntax.unknown = cli::Syntax::Unknown::double_dash;
        line.help_column = 30;
        return line;
    }();
    return tool;
}
