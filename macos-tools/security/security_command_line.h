#pragma once

#include "tool_command_line.h"

#include <map>
#include <string>
#include <vector>

// security's command line: the options of its two commands, each read as getopt reads them
// (security_syntax()), and its --help, which lists both.
const mactools::cli::ToolCommandLine& security_command_line();

// security find-identity [-v] [-p policy] [-s string] [keychain...]
const std::vector<mactools::cli::Option>& find_identity_options();

// security import FILE.p12 [-k keychain] [-P password] [-f pkcs12] [-t type] [-A] [-T app] [-w] [-x]
// (the options after the file).
const std::vector<mactools::cli::Option>& import_options();

// The keychain commands Mac CI scripts run before they sign, each with its options (the
// arguments after them are keychains, as names or paths):
//   create-keychain [-P] [-p password] keychain...
//   default-keychain [-d user] [-s [keychain]]
//   list-keychains [-d user] [-s [keychain...]]
//   unlock-keychain [-u] [-p password] [keychain]
//   set-keychain-settings [-l] [-u] [-t timeout] [keychain]
//   set-key-partition-list [-S partition-list] [-s] [-k password] [-D description] [-a] [keychain]
//   delete-keychain keychain...
struct KeychainCommand {
    const char* name;
    std::vector<mactools::cli::Option> options;
};
const std::vector<KeychainCommand>& keychain_commands();

// Letters, "--" ends the options, and so does the first argument that is none.
const mactools::cli::Syntax& security_syntax();

// The policies find-identity's -p knows, with the title of the listing's header.
const std::map<std::string, std::string>& policy_titles();
