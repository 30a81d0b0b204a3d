// mkbom: makes a Bom file from a folder, or from a file listing as lsbom prints it.
//   mkbom [-u uid] [-g gid] source-folder bom
//   mkbom [-u uid] [-g gid] -i filelist bom
// The options are those of mkbom_command_line.cpp.
#include "bom.h"
#include "format_error.h"
#include "mkbom_command_line.h"
#include "posix_file.h"
#include "tool_cli.h"
#include "tree_entries.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

// The largest file listing read: a listing of a million files is about 100 MiB.
constexpr std::size_t kMaxListing = 512u << 20;

int usage_error(const std::string& message)
{
    std::fprintf(stderr, "mkbom: %s\n", message.c_str());
    return mactools::print_usage(mkbom_command_line());
}

int report(const mactools::cli::ParseError& problem)
{
    switch (problem.kind) {
    case mactools::cli::ParseError::Kind::missing_value: return usage_error(problem.argument + " needs a value");
    case mactools::cli::ParseError::Kind::invalid_value: return usage_error(problem.option + ": " + problem.message);
    default: return usage_error("unknown option " + problem.argument);
    }
}

std::optional<std::uint32_t> id_of(const mactools::cli::ParsedArguments& arguments, const char* option)
{
    if (const auto value = arguments.value(option))
        return static_cast<std::uint32_t>(std::stoul(*value));
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    if (const auto status = mactools::answer_help_or_version(mkbom_command_line(), argc, argv))
        return *status;
    const auto parsed = mactools::cli::parse(mkbom_command_line(), argc, argv);
    if (!parsed)
        return report(*parsed.error);
    const mactools::cli::ParsedArguments& arguments = parsed.arguments;
    if (arguments.has("-s")) {
        std::fprintf(stderr,
                     "mkbom: -s is not supported by this mkbom: how a Mac lays out a Bom of paths alone "
                     "could not be confirmed from a Mac-made one, so it is not guessed\n");
        return 1;
    }
    const std::vector<std::string>& positionals = arguments.positionals();
    const auto listing = arguments.value("-i");
    if (positionals.size() != (listing ? 1u : 2u))
        return usage_error(listing ? "-i takes the file listing; give the Bom to write alone after it"
                                   : "give the folder to list and the Bom to write");
    const std::string& output = positionals.back();
    mactools::bom::EntryOwners owners;
    owners.uid = id_of(arguments, "-u");
    owners.gid = id_of(arguments, "-g");
    try {
        const std::vector<mactools::bom::Entry> entries = listing
            ? mactools::bom::listing_entries(mactools::read_small_file(*listing, kMaxListing), owners)
            : mactools::bom::tree_entries(positionals.front(), owners);
        const std::vector<std::uint8_t> bom = mactools::bom::write_bom(entries);
        mactools::AtomicOutputFile out(output);
        mactools::write_all(out.fd(), bom.data(), bom.size(), out.temp_path());
        out.commit();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mkbom: %s\n", e.what());
        return 1;
    }
    return 0;
}
