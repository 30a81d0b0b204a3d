#include "codesign_command_line.h"

namespace cli = mactools::cli;

namespace {

// Options of a Mac's codesign that this one does not offer: each is refused with the reason.
std::vector<cli::Option> refused_options()
{
    return {
        cli::value("-R", "requirement").alias("--test-requirement").unlisted(),
        cli::value("-a", "architecture").alias("--architecture").unlisted(),
        cli::flag(cli::Names{"-h"}).alias("--hosting").unlisted(),
        cli::value("-D", "path").alias("--detached").unlisted(),
        cli::value("--detached-database", "path").unlisted(),
        cli::value("-P", "pagesize").alias("--pagesize").unlisted(),
        cli::value("--preserve-metadata", "list").equals_form().unlisted(),
        cli::value("--file-list", "path").unlisted(),
        cli::value("--bundle-version", "version").unlisted(),
        cli::value("--launch-constraint-self", "path").unlisted(),
        cli::value("--launch-constraint-parent", "path").unlisted(),
        cli::value("--launch-constraint-responsible", "path").unlisted(),
        cli::value("--library-constraint", "path").unlisted(),
        cli::flag("--enforce-constraint-validity").unlisted(),
        cli::flag("--check-notarization").unlisted(),
        cli::flag("--dryrun").unlisted(),
        cli::value("--digest-algorithm", "list").equals_form().unlisted(),
        cli::flag("--no-strict").unlisted(),
        cli::value("--validate-constraint", "path").unlisted(),
        cli::value("--sign-time", "time").unlisted(),
    };
}

} // namespace

const cli::ToolCommandLine& codesign_command_line()
{
    static const cli::ToolCommandLine tool = [] {
        cli::ToolCommandLine line;
        line.name = "codesign";
        line.summary = "sign, verify and display the code signatures of Mach-O files and bundles";
        line.usage = {
            "codesign -s identity [-i identifier] [-o flags] [--entitlements path] [-fv] path ...",
            "codesign -v [--deep] [--strict] [-v] path ...",
            "codesign -d [-v...] [-r-] [--entitlements :-] path ...",
            "codesign --remove-signature path ...",
        };
        line.description = "Identities come from the keychain folder ($CRATEMOOR_KEYCHAIN_DIR, else\n"
                           "~/.local/share/cratemoor/keychain) that `security import` fills; \"-\" signs ad hoc.\n"
                           "A bundle's nested code must be signed first, inside out (its main executable last);\n"
                           "--deep signs or verifies nested code too, but gives every nested item the same\n"
                           "identity and options and none of the entitlements, which is why signing each item\n"
                           "on its own, inside out, is the better way.\n"
                           "Exit status: 0 success, 1 a signature is missing or invalid (or signing failed),\n"
                           "2 a command line that cannot be used, 3 the code does not satisfy its designated\n"
                           "requirement.\n";
        std::vector<cli::Option> operations = {
            cli::value(cli::Names{"-s", "--sign"}, "identity",
                       "sign with the keychain identity (name, start of name or SHA-1),\n"
                       "or \"-\" for an ad-hoc signature")
                .command(),
            cli::flag(cli::Names{"-v", "--verify"}, "verify (as the first operation), else one more level of verbosity")
                .repeatable(),
            cli::flag(cli::Names{"-d", "--display"}, "display the signature (on standard error)").command(),
            cli::flag("--remove-signature", "remove the signature").command(),
        };
        std::vector<cli::Option> options = {
            cli::flag(cli::Names{"-f", "--force"}, "replace an existing signature"),
            cli::value(cli::Names{"-i", "--identifier"}, "identifier",
                       "the code's identifier (default: the bundle's\nCFBundleIdentifier, else the file's name)"),
            cli::value("--prefix", "string", "put before a default identifier that has no dot"),
            cli::value(cli::Names{"-o", "--options"}, "flags",
                       "code directory flags: runtime, library, kill, hard,\nhost, expires, restrict, enforcement"),
            cli::value(
                "--entitlements", "path",
                "sign: the entitlements property list; display: \"-\" or \":-\"\nwrites them to standard output"),
            cli::flag("--xml", "display entitlements as an XML property list"),
            cli::value("-r", "requirements",
                       "display: \"-\" writes the requirements to standard output\n(signing with requirements is not "
                       "supported)"),
            cli::flag("--timestamp",
                      "ask the authority at $CRATEMOOR_TIMESTAMP_URL for a trusted\ntimestamp (the default for "
                      "Developer ID identities)")
                .optional_value("URL", "ask the authority at URL; --timestamp=none: no timestamp"),
            cli::value("--keychain", "folder", "the keychain folder to take the identity from"),
            cli::flag("--deep", "sign or verify nested code too (see above)"),
            cli::flag("--strict", "verify strictly: symbolic links must stay inside the bundle"),
            cli::flag("--verbose", "one more level of verbosity").optional_value("N", "verbosity level N"),
            cli::flag("--all-architectures", "verify every architecture (the default)"),
            cli::flag("--generate-entitlement-der", "write DER entitlements too (the default)"),
            cli::value("--runtime-version", "version", "the hardened runtime's version (default: the SDK's)"),
            cli::flag("--continue", "go on with the next path after one fails"),
            cli::flag("--extract-certificates",
                      "display: write the signature's certificates (DER) to\ncodesign0, codesign1, ... (leaf first)")
                .optional_value("prefix", "write them to prefix0, prefix1, ..."),
            cli::flag("--single-threaded-signing", "accepted (hashing on several threads is kept)"),
        };
        for (cli::Option& option : refused_options())
            options.push_back(std::move(option));
        line.groups = {{"Operations:", operations}, {"Options:", options}};
        line.syntax.names = cli::Syntax::Names::letters_and_words;
        line.help_column = 26;
        return line;
    }();
    return tool;
}
