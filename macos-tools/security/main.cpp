// security: the signing identities of a keychain, which here is a folder of PEM files.
//   security find-identity [-v] [-p policy] [-s string] [keychain-folder...]
//   security import FILE.p12 [-k keychain-folder] [-P password] [-f pkcs12] [-t type] [-A] [-T app]

#include "identity_listing.h"
#include "keychain.h"
#include "tool_cli.h"
#include "tool_environment.h"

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
                              "    -s  policy-specific string (accepted, not used)\n"
                              "       security import file.p12 [-k keychain] [-P password] [-f pkcs12]\n"
                              "    -k  keychain folder (default: $CRATEMOOR_KEYCHAIN_DIR)\n"
                              "    -P  the password of the PKCS#12 file (default: none)\n";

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
        folders.push_back(mactools::environment::keychain_folder());
    std::vector<SigningIdentity> identities;
    for (const std::string& folder : folders) {
        const mactools::signing::TrustStore trust
            = mactools::signing::TrustStore::for_keychain(folder, mactools::environment::trust_system_certs());
        for (const mactools::signing::Identity& identity : mactools::signing::read_identities(folder, trust))
            identities.push_back(identity.summary);
    }

    std::cout << (valid_only ? valid_identities_listing(identities)
                             : all_identities_listing(POLICY_TITLES.at(policy), identities));
    std::cout.flush();
    return std::cout ? 0 : 1;
}

int import_file(int argc, char** argv)
{
    if (argc < 2 || argv[1][0] == '-')
        return usage_error("import: no file given");
    const std::string file = argv[1];
    std::string keychain;
    std::string password;
    opterr = 0;
    optind = 2;
    int option = 0;
    while ((option = getopt(argc, argv, "+k:P:f:t:AT:wx")) != -1) {
        switch (option) {
        case 'k': keychain = optarg; break;
        case 'P': password = optarg; break;
        case 'f':
            if (std::string(optarg) != "pkcs12")
                return usage_error(std::string("import: format \"") + optarg + "\" is not supported (only pkcs12)");
            break;
        case 't':
        case 'A':
        case 'T':
        case 'w':
        case 'x': break; // access control and wrapping: nothing to set in a folder
        default:
            if (optopt != 0 && std::strchr("kPftT", optopt) != nullptr)
                return usage_error(std::string("import: option -") + static_cast<char>(optopt) + " needs a value");
            return usage_error(std::string("import: unknown option -") + static_cast<char>(optopt));
        }
    }
    if (optind != argc)
        return usage_error(std::string("import: unexpected argument \"") + argv[optind] + "\"");
    if (keychain.empty())
        keychain = mactools::environment::keychain_folder();
    const mactools::signing::ImportResult result = mactools::signing::import_pkcs12(keychain, file, password);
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
    if (const auto status = mactools::answer_help_or_version("security", argc, argv))
        return *status;
    if (argc < 2)
        return usage_error("no command given");
    const std::string command = argv[1];
    if (command != "find-identity" && command != "import")
        return usage_error("unknown command \"" + command + "\"");
    try {
        return command == "import" ? import_file(argc - 1, argv + 1) : find_identity(argc - 1, argv + 1);
    } catch (const std::exception& error) {
        std::cerr << "security: " << error.what() << '\n';
        return 1;
    }
}
