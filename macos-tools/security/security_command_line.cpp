#include "security_command_line.h"

#include <stdexcept>

namespace cli = mactools::cli;

namespace {

void check_policy(const std::string& policy)
{
    if (policy_titles().count(policy) == 0)
        throw std::invalid_argument("unknown policy \"" + policy + "\"");
}

void check_format(const std::string& format)
{
    if (format != "pkcs12")
        throw std::invalid_argument("format \"" + format + "\" is not supported (only pkcs12)");
}

} // namespace

const std::map<std::string, std::string>& policy_titles()
{
    static const std::map<std::string, std::string> titles = {
        {"basic", "X.509 Basic"},
        {"codesigning", "Code Signing"},
    };
    return titles;
}

const std::vector<cli::Option>& find_identity_options()
{
    static const std::vector<cli::Option> options = {
        cli::flag("-v", "show valid identities only"),
        cli::value("-p", "policy", "basic (the default) or codesigning").checked_by(check_policy),
        cli::value("-s", "string", "policy-specific string (accepted, not used)"),
    };
    return options;
}

const std::vector<cli::Option>& import_options()
{
    static const std::vector<cli::Option> options = {
        cli::value("-k", "keychain", "(import) the keychain folder to import into"),
        cli::value("-P", "password", "(import) the password of the PKCS#12 file"),
        cli::value("-f", "format").checked_by(check_format).unlisted(),
        // Access control and wrapping: nothing to set in a folder.
        cli::value("-t", "type").unlisted(),
        cli::flag("-A").unlisted(),
        cli::value("-T", "app").unlisted(),
        cli::flag("-w").unlisted(),
        cli::flag("-x").unlisted(),
    };
    return options;
}

namespace {

void check_domain(const std::string& domain)
{
    if (domain != "user")
        throw std::invalid_argument("the " + domain
                                    + " domain is not supported: the keychains here are the user's own (-d user)");
}

void check_timeout(const std::string& seconds)
{
    if (seconds.empty() || seconds.find_first_not_of("0123456789") != std::string::npos)
        throw std::invalid_argument("the timeout \"" + seconds + "\" is no number of seconds");
}

cli::Option domain_option()
{
    return cli::value("-d", "domain", "user (the only domain here)").checked_by(check_domain);
}

} // namespace

const std::vector<KeychainCommand>& keychain_commands()
{
    static const std::vector<KeychainCommand> commands = {
        {"create-keychain",
         {cli::value("-p", "password", "the new keychain's password (kept as a verifier, never as it is)"),
          cli::flag("-P").unlisted()}},
        {"default-keychain",
         {domain_option(), cli::flag("-s", "make the keychain named the default (none named: unset it)")}},
        {"list-keychains", {domain_option(), cli::flag("-s", "make the keychains named the search list")}},
        {"unlock-keychain",
         {cli::value("-p", "password", "the keychain's password (nothing is asked at a terminal)"),
          cli::flag("-u").unlisted()}},
        {"set-keychain-settings",
         {cli::flag("-l", "accepted: a keychain folder never locks"), cli::flag("-u").joined_to_row_above(),
          cli::value("-t", "timeout", "accepted, for the same reason").checked_by(check_timeout)}},
        {"set-key-partition-list",
         {cli::value("-S", "partition-list", "accepted: a keychain folder's keys have no access lists"),
          cli::flag("-s").unlisted(), cli::value("-k", "password", "the keychain's password, checked"),
          cli::value("-D", "description").unlisted(), cli::flag("-a").unlisted()}},
        {"delete-keychain", {}},
    };
    return commands;
}

const cli::Syntax& security_syntax()
{
    static const cli::Syntax syntax = [] {
        cli::Syntax letters;
        letters.names = cli::Syntax::Names::letters;
        letters.double_dash_ends_options = true;
        letters.positional_ends_options = true;
        return letters;
    }();
    return syntax;
}

const cli::ToolCommandLine& security_command_line()
{
    static const cli::ToolCommandLine tool = [] {
        cli::ToolCommandLine line;
        line.name = "security";
        line.summary = "make, choose and unlock keychain folders, and list and import their signing identities";
        line.usage = {
            "security find-identity [-v] [-p policy] [-s string] [keychain...]",
            "security import FILE.p12 [-k keychain] [-P password] [-f pkcs12] [-T app]",
            "security create-keychain [-p password] keychain...",
            "security default-keychain [-d user] [-s [keychain]]",
            "security list-keychains [-d user] [-s [keychain...]]",
            "security unlock-keychain [-p password] [keychain]",
            "security set-keychain-settings [-lu] [-t timeout] [keychain]",
            "security set-key-partition-list [-S partition-list] [-s] [-k password] [keychain]",
            "security delete-keychain keychain...",
        };
        line.description
            = "A keychain is a folder: $CRATEMOOR_KEYCHAIN_DIR, else the one default-keychain -s chose, else\n"
              "the first list-keychains -s named, else ~/.local/share/cratemoor/keychain. A keychain named\n"
              "without a '/' is ~/.local/share/cratemoor/keychains/<name>. Its trust/ folder holds the trusted\n"
              "root certificates.\n";
        std::vector<cli::Option> options = find_identity_options();
        options.insert(options.end(), import_options().begin(), import_options().end());
        line.groups = {{"Options:", options}};
        for (const KeychainCommand& command : keychain_commands())
            if (!command.options.empty())
                line.groups.push_back({std::string(command.name) + ":", command.options});
        line.syntax = security_syntax();
        line.help_column = 22;
        // A command line security cannot use is answered with this usage of both commands.
        line.error_usage = cli::ToolCommandLine::ErrorUsage::own_text;
        line.error_usage_text = "usage: security find-identity [-v] [-p policy] [-s string] [keychain...]\n"
                                "    -v  show valid identities only\n"
                                "    -p  policy: basic (the default) or codesigning\n"
                                "    -s  policy-specific string (accepted, not used)\n"
                                "       security import file.p12 [-k keychain] [-P password] [-f pkcs12]\n"
                                "    -k  keychain folder (default: $CRATEMOOR_KEYCHAIN_DIR)\n"
                                "    -P  the password of the PKCS#12 file (default: none)\n"
                                "       security create-keychain [-p password] keychain...\n"
                                "       security default-keychain [-d user] [-s [keychain]]\n"
                                "       security list-keychains [-d user] [-s [keychain...]]\n"
                                "       security unlock-keychain [-p password] [keychain]\n"
                                "       security set-keychain-settings [-lu] [-t timeout] [keychain]\n"
                                "       security set-key-partition-list [-S partition-list] [-s] [-k password] "
                                "[keychain]\n"
                                "       security delete-keychain keychain...\n";
        return line;
    }();
    return tool;
}
