#include "pkgutil_command_line.h"

#include "tool_cli.h"

#include <algorithm>
#include <cstdio>

namespace cli = mactools::cli;
using mactools::queries::Command;

namespace {

cli::Option volume_option()
{
    return cli::value("--volume", "PATH", "receipts of the volume at PATH (default /)").equals_form();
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
    std::vector<cli::Option> options = {volume_option()};
    for (const PkgutilCommand& command : pkgutil_commands())
        if (std::holds_alternative<Command>(command.runner))
            options.push_back(command.option);
    return options;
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
         Group::receipts, Command::list_packages},
        {cli::value("--pkg-info", "PKGID", "describe an installed package (or a package file)").command(),
         Group::receipts, Command::package_info},
        {cli::value("--pkg-info-plist", "PKGID", "the same as a property list").command(), Group::receipts,
         Command::package_info_plist},
        {cli::value("--files", "PKGID", "list the files an installed package left").command(), Group::receipts,
         Command::files},
        {cli::value("--forget", "PKGID", "delete the receipt of a package").command(), Group::receipts,
         Command::forget},
        {cli::value("--payload-files", "PATH", "list the paths a package would install").command(), Group::files,
         Command::payload_files},
        {cli::value("--bom", "PATH", "extract the bills of materials to temporary files").command(), Group::files,
         Command::bom},
        {cli::values("--expand", 2, "PKG DIR", "write the contents of a flat package into DIR").command(), Group::files,
         Command::expand},
        {cli::values("--flatten", 2, "DIR PKG", "pack a folder laid out as --expand leaves it into a flat package")
             .command(),
         Group::files, FrontEndCommand::flatten, "--flatten needs a folder and the path of the package to write"},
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
            {"Options:", {volume_option()}},
            {"Receipt commands:", options_of(CommandGroup::receipts)},
            {"File commands:", options_of(CommandGroup::files)},
        };
        line.syntax.takes_positionals = false;
        line.help_column = 25;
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
        return query;
    }
    usage_error("no command given");
    return std::nullopt;
}
