#include "pkgutil_command_line.h"

#include "package_queries.h"
#include "receipt_queries.h"
#include "tool_cli.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace cli = mactools::cli;
using mactools::queries::Command;
namespace commands = mactools::queries::commands;

namespace {

cli::Option volume_option()
{
    return cli::value("--volume", "PATH", "receipts of the volume at PATH (default /)").equals_form();
}

// The options every query reads: --volume and those shaping the receipt queries.
std::vector<cli::Option> general_options()
{
    return {
        volume_option(),
        cli::flag("--only-files", "--files lists files (and links), not folders"),
        cli::flag("--only-dirs", "--files lists folders only"),
        cli::flag(cli::Names{"--force", "-f"}, "accepted: this pkgutil never asks before --forget"),
        cli::flag("--regexp",
                  "a PKGID with no receipt is matched as a regular expression\n"
                  "(as --pkgs=REGEXP) against every identifier"),
    };
}

std::vector<cli::Option> options_of(CommandGroup group)
{
    std::vector<cli::Option> options;
    for (const PkgutilCommand& command : pkgutil_commands())
        if (command.group == group)
            options.push_back(command.option);
    return options;
}

// --volume and the commands the query library runs: the table a command line is parsed
// with. A front-end command met anywhere but first is no command at all.
std::vector<cli::Option> query_options()
{
    std::vector<cli::Option> options = general_options();
    for (const PkgutilCommand& command : pkgutil_commands())
        if (std::holds_alternative<Command>(command.runner))
            options.push_back(command.option);
    return options;
}

// The commands and options of a Mac's pkgutil that this one refuses, and why.
struct RefusedOption {
    const char* name;
    const char* why;
};

constexpr RefusedOption kRefused[] = {
    {"--file-info-plist", "the property list a Mac prints for it is published nowhere, so it is not guessed"},
    {"--export-plist", "the property list a Mac prints for it is published nowhere, so it is not guessed"},
    {"--learn", "receipts are written by the installer alone here; edit a package, not a receipt"},
    {"--edit-pkg", "receipts are written by the installer alone here; edit a package, not a receipt"},
    {"--verify", "a Mac no longer verifies receipts either (its --verify is deprecated)"},
    {"--repair", "a Mac no longer repairs from receipts either (its --repair is deprecated)"},
    {"--pkg-groups", "the installer here records no package groups"},
    {"--groups", "the installer here records no package groups"},
    {"--groups-plist", "the installer here records no package groups"},
    {"--group-pkgs", "the installer here records no package groups"},
    {"--verbose", "the human-readable layout a Mac prints is published nowhere, so it is not guessed"},
    {"-v", "the human-readable layout a Mac prints is published nowhere, so it is not guessed"},
};

// The refused option the command line names, if any.
const RefusedOption* refused_option(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i)
        for (const RefusedOption& refused : kRefused)
            if (std::strcmp(argv[i], refused.name) == 0)
                return &refused;
    return nullptr;
}

// The message, then the usage on standard error.
void usage_error(const std::string& message)
{
    std::fprintf(stderr, "pkgutil: %s\n", message.c_str());
    mactools::print_usage(pkgutil_command_line());
}

std::string describe(const cli::ParseError& problem, const std::vector<cli::Option>& options)
{
    using Kind = cli::ParseError::Kind;
    switch (problem.kind) {
    case Kind::unknown_option: return "unknown option or command " + problem.argument;
    case Kind::unexpected_argument: return "unexpected argument \"" + problem.argument + "\"";
    case Kind::second_command: return "one command at a time: " + problem.other_option + " and " + problem.option;
    case Kind::missing_value:
    case Kind::invalid_value: break;
    }
    if (problem.option == "--volume")
        return "--volume needs the path of a volume";
    const auto option = std::find_if(options.begin(), options.end(),
                                     [&](const cli::Option& row) { return row.key() == problem.option; });
    const bool two = option != options.end() && option->values == 2;
    return problem.argument + (two ? " needs two arguments" : " needs an argument");
}

// The front-end command the command line's first argument names, if it names one.
const PkgutilCommand* front_end_command(int argc, const char* const* argv)
{
    if (argc < 2)
        return nullptr;
    for (const PkgutilCommand& command : pkgutil_commands())
        if (std::holds_alternative<FrontEndCommand>(command.runner) && command.option.is_named(argv[1]))
            return &command;
    return nullptr;
}

} // namespace

const std::vector<PkgutilCommand>& pkgutil_commands()
{
    using Group = CommandGroup;
    static const std::vector<PkgutilCommand> commands = {
        {cli::flag(cli::Names{"--pkgs", "--packages"}, "list the identifiers of installed packages")
             .optional_value("REGEXP", "only those matching REGEXP")
             .command(),
         Group::receipts, commands::list_packages},
        {cli::flag("--pkgs-plist", "the same as a property list").command(), Group::receipts,
         commands::list_packages_plist},
        {cli::value("--pkg-info", "PKGID", "describe an installed package (or a package file)").command(),
         Group::receipts, commands::package_info},
        {cli::value("--pkg-info-plist", "PKGID", "the same as a property list").command(), Group::receipts,
         commands::package_info_plist},
        {cli::value("--files", "PKGID", "list the files an installed package left").command(), Group::receipts,
         commands::files},
        {cli::value("--forget", "PKGID", "delete the receipt of a package").command(), Group::receipts,
         commands::forget},
        {cli::value("--file-info", "PATH", "the installed packages whose receipts list the file at PATH").command(),
         Group::receipts, commands::file_info},
        {cli::value("--payload-files", "PATH", "list the paths a package would install").command(), Group::files,
         commands::payload_files},
        {cli::value("--bom", "PATH", "extract the bills of materials to temporary files").command(), Group::files,
         commands::bom},
        {cli::values("--expand", 2, "PKG DIR", "write the contents of a flat package into DIR").command(), Group::files,
         commands::expand},
        {cli::values("--expand-full", 2, "PKG DIR", "the same, each component's Payload unpacked into a folder too")
             .command(),
         Group::files, commands::expand_full},
        {cli::values("--flatten", 2, "DIR PKG", "pack a folder laid out as --expand leaves it into a flat package")
             .command(),
         Group::files, FrontEndCommand::flatten, "--flatten needs a folder and the path of the package to write"},
        {cli::values("--flatten-full", 2, "DIR PKG",
                     "the same for a folder --expand-full left: each Payload folder packed\n"
                     "again, its Bom and PackageInfo made to match")
             .command(),
         Group::files, FrontEndCommand::flatten_full,
         "--flatten-full needs a folder and the path of the package to write"},
        {cli::value("--check-signature", "PKG",
                    "check a package's or an app's signature and show its certificate chain")
             .command(),
         Group::files, FrontEndCommand::check_signature, "--check-signature needs the path of one package"},
    };
    return commands;
}

const cli::ToolCommandLine& pkgutil_command_line()
{
    static const cli::ToolCommandLine tool = [] {
        cli::ToolCommandLine line;
        line.name = "pkgutil";
        line.summary = "query macOS installer packages and receipts";
        line.usage = {"pkgutil [options] [commands]"};
        line.groups = {
            {"Options:", general_options()},
            {"Receipt commands:", options_of(CommandGroup::receipts)},
            {"File commands:", options_of(CommandGroup::files)},
        };
        line.syntax.takes_positionals = false;
        line.help_column = 25;
        line.help_aliases = {"-h"};
        return line;
    }();
    return tool;
}

std::optional<PkgutilRequest> read_pkgutil_command_line(int argc, const char* const* argv)
{
    if (const PkgutilCommand* command = front_end_command(argc, argv)) {
        if (argc - 2 != command->option.values) {
            usage_error(command->operands_error);
            return std::nullopt;
        }
        return FrontEndRequest{std::get<FrontEndCommand>(command->runner),
                               std::vector<std::string>(argv + 2, argv + argc)};
    }
    if (const RefusedOption* refused = refused_option(argc, argv)) {
        std::fprintf(stderr, "pkgutil: %s is not supported by this pkgutil: %s\n", refused->name, refused->why);
        return std::nullopt;
    }
    const std::vector<cli::Option> options = query_options();
    const auto parsed = cli::parse(options, pkgutil_command_line().syntax, argc, argv);
    if (!parsed) {
        usage_error(describe(*parsed.error, options));
        return std::nullopt;
    }
    for (const PkgutilCommand& command : pkgutil_commands()) {
        if (!parsed.arguments.has(command.option.key()))
            continue;
        mactools::queries::Query query;
        query.command = std::get<Command>(command.runner);
        query.operands = parsed.arguments.values(command.option.key());
        query.volume = parsed.arguments.value_or("--volume", query.volume);
        query.only_files = parsed.arguments.has("--only-files");
        query.only_dirs = parsed.arguments.has("--only-dirs");
        query.regexp = parsed.arguments.has("--regexp");
        return query;
    }
    usage_error("no command given");
    return std::nullopt;
}
