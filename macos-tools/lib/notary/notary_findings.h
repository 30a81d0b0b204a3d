#pragma once

// What the notarization check found: the problems the notary service would reject, each
// for one file (and one architecture of it), and what it saw on the way.

#include <cstdint>
#include <string>
#include <vector>

namespace mactools::notary {

struct Finding {
    // The file as the service names it: the input's name, then the path inside it
    // ("App.pkg/App.pkg Contents/Payload/Applications/App.app/Contents/MacOS/App").
    std::string path;
    std::string architecture; // "" for a finding about the whole file or the package
    std::string message; // in the notary service's words (notary_messages.h)
    std::string detail; // what exactly was seen, in our words; "" when the message says it all
};

// A signed binary that passed every check, listed in the text report.
struct SignedBinary {
    std::string path;
    std::string architecture;
    std::string cdhash; // hex
    std::string hash_name; // of the code directory the cdhash is taken from
    std::string team_id;
};

// A notarization ticket found stapled, and what it was judged to be worth.
struct StapledTicket {
    std::string path;
    // "trusted by the Apple notary service", or what could not be checked; "" when it was not
    // judged (only Apple's service can say)
    std::string judgement;
};

// The hash of one code directory of a signed binary, as a notarization ticket names code.
struct CodeHash {
    std::string path;
    std::uint8_t type = 0; // the code directory's hash type
    std::vector<std::uint8_t> cdhash; // cut to 20 bytes
};

struct Report {
    std::string input_name; // the name of the app, package or archive checked
    std::vector<Finding> findings;
    std::vector<SignedBinary> signed_binaries;
    std::vector<StapledTicket> stapled_tickets;
    std::vector<CodeHash> code_hashes; // of every signature read, whatever was found of it
    std::vector<std::string> notes; // what was not judged, and why
    std::uint64_t binaries = 0; // Mach-O files looked at
    std::uint64_t archives = 0; // zip and jar archives looked into
};

} // namespace mactools::notary
