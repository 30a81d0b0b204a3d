// security: keychains, which here are folders of PEM files, and their signing identities.
//   security find-identity [-v] [-p policy] [-s string] [keychain...]
//   security import FILE.p12 [-k keychain] [-P password] [-f pkcs12] [-t type] [-A] [-T app]
//   security create-keychain | default-keychain | list-keychains | unlock-keychain |
//            set-keychain-settings | set-key-partition-list | delete-keychain ...
// The options are those of security_command_line.cpp.

#include "identity_listing.h"
#include "keychain.h"
#include "keychain_choices.h"
#include "keychain_folders.h"
#include "security_command_line.h"
#include "tool_cli.h"
#include "tool_environment.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace mactools::security;
using mactools::cli::ParseError;

// The message, then the usage; a usage error ends with status 2.
int usage_error(const std::string& message)
{
    std::cerr << "security: " << message << '\n';
    mactools::print_usage(security_command_line());
    return 2;
}

int report(const std::string& command, const ParseError& problem)
{
    switch (problem.kind) {
    case ParseError::Kind::missing_value:
        return usage_error(command + ": option " + problem.argument + " needs a value");
    case ParseError::Kind::invalid_value: return usage_error(command + ": " + problem.message);
    default: return usage_error(command + ": unknown option " + problem.argument);
    }
}

// The keychains a command searches when it names none: the environment's folder, else the
// search list, else the default keychain.
std::vector<std::string> searched_keychains()
{
    if (mactools::environment::keychain_folder_from_environment().empty()) {
        std::vector<std::string> listed = mactools::environment::keychain_search_list();
        if (!listed.empty())
            return listed;
    }
    return {mactools::environment::keychain_folder()};
}

// A keychain as a Mac prints it in a list: indented and quoted.
void print_keychain(const std::string& folder)
{
    std::cout << "    \"" << folder << "\"\n";
}

// The keychains a command names (its arguments after the options), as folders.
std::vector<std::string> named_keychains(const mactools::cli::ParsedArguments& arguments)
{
    std::vector<std::string> folders;
    for (const std::string& keychain : arguments.positionals())
        folders.push_back(mactools::environment::keychain_path(keychain));
    return folders;
}

// Drops a deleted keychain from the user's default and search list.
void forget_keychain(const std::string& folder)
{
    namespace environment = mactools::environment;
    if (environment::default_keychain() == folder)
        environment::set_default_keychain("");
    std::vector<std::string> searched = environment::keychain_search_list();
    const auto kept = std::remove(searched.begin(), searched.end(), folder);
    if (kept != searched.end()) {
        searched.erase(kept, searched.end());
        environment::set_keychain_search_list(searched);
    }
}

// One of the keychain commands (keychain_commands()): the arguments after it.
int keychain_command(const KeychainCommand& command, const std::vector<std::string>& arguments)
{
    namespace signing = mactools::signing;
    namespace environment = mactools::environment;
    const auto parsed = mactools::cli::parse(command.options, security_syntax(), arguments);
    if (!parsed)
        return report(command.name, *parsed.error);
    const mactools::cli::ParsedArguments& given = parsed.arguments;
    const std::vector<std::string> named = named_keychains(given);
    const std::string name = command.name;
    if (given.has("-P"))
        return usage_error(name
                           + ": -P asks for the password at a terminal, which this security does not do; give "
                             "it with -p");
    if (name == "create-keychain" || name == "delete-keychain") {
        if (named.empty())
            return usage_error(name + ": no keychain named");
        for (const std::string& folder : named) {
            if (name == "create-keychain") {
                signing::create_keychain(folder, given.value_or("-p", ""));
            } else {
                signing::delete_keychain(folder);
                forget_keychain(folder);
            }
        }
        return 0;
    }
    if (name == "list-keychains") {
        if (given.has("-s")) {
            environment::set_keychain_search_list(named);
            return 0;
        }
        if (!named.empty())
            return usage_error(name + ": keychains are named only with -s");
        for (const std::string& folder : searched_keychains())
            print_keychain(folder);
        return 0;
    }
    if (named.size() > 1)
        return usage_error(name + ": one keychain at most");
    if (name == "default-keychain") {
        if (given.has("-s"))
            environment::set_default_keychain(named.empty() ? std::string() : named.front());
        else if (!named.empty())
            return usage_error(name + ": a keychain is named only with -s");
        else
            print_keychain(environment::keychain_folder());
        return 0;
    }
    const std::string keychain = named.empty() ? environment::keychain_folder() : named.front();
    if (name == "unlock-keychain")
        signing::check_keychain_password(keychain, given.value("-p"));
    else if (name == "set-key-partition-list")
        signing::check_keychain_password(keychain, given.value("-k"));
    else // set-keychain-settings: the keychain must be there; a folder has no lock to time.
        signing::check_keychain_exists(keychain);
    return 0;
}

// security find-identity: the arguments after the command.
int find_identity(const std::vector<std::string>& arguments)
{
    const auto parsed = mactools::cli::parse(find_identity_options(), security_syntax(), arguments);
    if (!parsed)
        return report("find-identity", *parsed.error);
    const bool valid_only = parsed.arguments.has("-v");
    const std::string policy = parsed.arguments.value_or("-p", "basic");

    std::vector<std::string> folders = named_keychains(parsed.arguments);
    if (folders.empty())
        folders = searched_keychains();
    std::vector<SigningIdentity> identities;
    for (const std::string& folder : folders) {
        const mactools::signing::TrustStore trust
            = mactools::signing::TrustStore::for_keychain(folder, mactools::environment::trust_system_certs());
        for (const mactools::signing::Identity& identity : mactools::signing::read_identities(folder, trust))
            identities.push_back(identity.summary);
    }

    std::cout << (valid_only ? valid_identities_listing(identities)
                             : all_identities_listing(policy_titles().at(policy), identities));
    std::cout.flush();
    return std::cout ? 0 : 1;
}

// security import FILE: the arguments after the command.
int import_file(const std::vector<std::string>& arguments)
{
    if (arguments.empty() || arguments.front().rfind('-', 0) == 0)
        return usage_error("import: no file given");
    const std::string& file = arguments.front();
    const auto parsed = mactools::cli::parse(import_options(), security_syntax(),
                                             std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    if (!parsed)
        return report("import", *parsed.error);
    if (!parsed.arguments.positionals().empty())
        return usage_error("import: unexpected argument \"" + parsed.arguments.positionals().front() + "\"");
    const std::string keychain = mactools::environment::keychain_folder(parsed.arguments.value("-k"));
    const mactools::signing::ImportResult result
        = mactools::signing::import_pkcs12(keychain, file, parsed.arguments.value_or("-P", ""));
    if (result.identities > 0)
        std::cout << result.identities << (result.identities == 1 ? " identity" : " identities") << " imported.\n";
    if (result.certificates > 0)
        std::cout << result.certificates << (result.certificates == 1 ? " certificate" : " certificates")
                  << " imported.\n";
    std::cout.flush();
    return std::cout ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (const auto status = mactools::answer_help_or_version(security_command_line(), argc, argv))
        return *status;
    if (argc < 2)
        return usage_error("no command given");
    const std::string command = argv[1];
    const auto& keychain = keychain_commands();
    const auto keychain_one = std::find_if(keychain.begin(), keychain.end(),
                                           [&](const KeychainCommand& known) { return command == known.name; });
    if (command != "find-identity" && command != "import" && keychain_one == keychain.end())
        return usage_error("unknown command \"" + command + "\"");
    const std::vector<std::string> arguments(argv + 2, argv + argc);
    try {
        if (keychain_one != keychain.end())
            return keychain_command(*keychain_one, arguments);
        return command == "import" ? import_file(arguments) : find_identity(arguments);
    } catch (const mactools::signing::KeychainError& error) {
        std::cerr << "security: " << error.what() << '\n';
        return error.exit_status;
    } catch (const std::exception& error) {
        std::cerr << "security: " << error.what() << '\n';
        return 1;
    }
}
