// productsign: signs an existing flat package (component package or product archive).
//   productsign --sign identity [--keychain folder] [--timestamp | --timestamp=none] input-path output-path
// The options are those of productsign_command_line.cpp.
#include "format_error.h"
#include "posix_file.h"
#include "productsign_command_line.h"
#include "signing_command_line.h"
#include "tool_cli.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

int error(const std::string& message)
{
    std::fprintf(mactools::error_stream(), "productsign: error: %s\n", message.c_str());
    return 1;
}

int usage()
{
    return mactools::print_usage(productsign_command_line());
}

int report(const mactools::cli::ParseError& problem)
{
    if (problem.kind == mactools::cli::ParseError::Kind::missing_value)
        return error("option " + problem.argument + " needs a value");
    std::fprintf(mactools::error_stream(), "productsign: unrecognized option %s\n", problem.argument.c_str());
    return usage();
}

} // namespace

int main(int argc, char** argv)
{
    if (const auto status = mactools::answer_help_or_version(productsign_command_line(), argc, argv))
        return *status;
    const auto parsed = mactools::cli::parse(productsign_command_line(), argc, argv);
    if (!parsed)
        return report(*parsed.error);
    const mactools::cli::ParsedArguments& arguments = parsed.arguments;
    const std::vector<std::string>& positional = arguments.positionals();
    if (positional.size() != 2 || !arguments.has("--sign"))
        return usage();
    const std::string& input = positional[0];
    const std::string& output = positional[1];
    try {
        const auto job = *mactools::signing_cli::signing_job(arguments);
        // productsign's lines start in lower case ("signing product with identity …").
        const mactools::signing::SigningOptions signing = mactools::signing_cli::signing_options_for(
            arguments, job, [] { std::printf("productsign: using timestamp authority for signature\n"); });
        for (const std::string& line : job.product_status_lines())
            std::printf("productsign: %s\n", line.c_str());
        job.sign(input, output, signing);
    } catch (const mactools::signing::IdentityNotFound& e) {
        return error(e.what());
    } catch (const mactools::IoError& e) {
        return error("Could not sign \"" + input + "\" into \"" + output + "\". (" + e.what() + ")");
    } catch (const std::exception& e) {
        return error(e.what());
    }
    std::printf("productsign: Wrote signed product archive to %s\n", output.c_str());
    return 0;
}
