// security: lists the signing identities of a keychain, which here is a folder of PEM files.
//   security find-identity [-v] [-p policy] [-s string] [keychain-folder...]

#include "identity_listing.h"
#include "signing_identity.h"
#include "tool_cli.h"

#include <cstring>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace mactools::security;

constexpr const char* USAGE = "usage: security find-identity [-v] [-p policy] [-s string] [keychain...]\n"
                              "    -v  show valid identities only\n"
                              "    -p  policy: basic (the default) or codesigning\n"
                              "    -s  policy-specific string (accepted, not used)\n";

// The policies this stand-in knows, with the title of the listing's header.
const std::map<std::string, std::string> POLICY_TITLES = {
    {"basic", "X.509 Basic"},
    {"codesigning", "Code Signing"},
};

int usage_error(const std::string& message)
{
    std::cerr << "security: " << message << '\n' << USAGE;
    return 2;
}

int find_identity(int argc, char** argv)
{
    bool valid_only = false;
    std::string policy = "basic";
    opterr = 0;
    optind = 1;
    int option = 0;
    while ((option = getopt(argc, argv, "+vp:s:")) != -1) {
        switch (option) {
        case 'v': valid_only = true; break;
        case 'p':
            policy = optarg;
            if (POLICY_TITLES.count(policy) == 0)
                return usage_error("find-identity: unknown policy \"" + policy + "\"");
            break;
        case 's': break;
        default:
            if (optopt != 0 && std::strchr("ps", optopt) != nullptr)
                return usage_error(std::string("find-identity: option -") + static_cast<char>(optopt)
                                   + " needs a value");
            return usage_error(std::string("find-identity: unknown option -") + static_cast<char>(optopt));
        }
    }

    std::vector<std::string> folders(argv + optind, argv + argc);
    if (folders.empty())
        folders.push_back(default_keychain_folder());
    std::vector<SigningIdentity> identities;
    for (const std::string& folder : folders) {
        const std::vector<SigningIdentity> found = read_keychain_folder(folder);
        identities.insert(identities.end(), found.begin(), found.end());
    }

    std::cout << (valid_only ? valid_identities_listing(identities)
                             : all_identities_listing(POLICY_TITLES.at(policy), identities));
    std::cout.flush();
    return std::cout ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (const auto status = mactools::answer_help_or_version("security", argc, argv))
        return *status;
    if (argc < 2)
        return usage_error("no command given");
    const std::string command = argv[1];
    if (command != "find-identity")
        return usage_error("unknown command \"" + command + "\"");
    try {
        return find_identity(argc - 1, argv + 1);
    } catch (const std::exception& error) {
        std::cerr << "security: " << error.what() << '\n';
        return 1;
    }
}
