#pragma once

// Signs every slice of a thin or universal Mach-O file, or takes its signature away, and
// lays a universal file out again: each slice at its architecture's alignment, in the
// order the architecture table gives.

#include "byte_stream_calls.h"
#include "byte_view.h"
#include "package_signer.h"
#include "signing_identity.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mactools::codesigning {

// Code directory flags that `-o` names.
struct FlagName {
    const char* name;
    std::uint32_t flag;
};
constexpr FlagName kOptionFlags[] = {
    {"host", 0x1},       {"adhoc", 0x2},          {"hard", 0x100},     {"kill", 0x200},      {"expires", 0x400},
    {"restrict", 0x800}, {"enforcement", 0x1000}, {"library", 0x2000}, {"runtime", 0x10000}, {"linker-signed", 0x20000},
};
// The flags of a comma-separated list ("runtime,library"); throws std::invalid_argument
// naming a word that is no flag.
std::uint32_t parse_option_flags(const std::string& list);
// "0x10000(runtime)", "0x2(adhoc)", "0x0(none)".
std::string flags_text(std::uint32_t flags);

struct CodeSigningRequest {
    // The code's identifier (already with any --prefix) and team; the team defaults to the
    // signing certificate's organisational unit.
    std::string identifier;
    std::optional<std::string> team_id;
    std::uint32_t flags = 0;
    std::optional<std::vector<std::uint8_t>> entitlements_xml; // the property list as given
    std::optional<std::vector<std::uint8_t>> info_plist; // bound in the Info.plist slot
    std::optional<std::vector<std::uint8_t>> code_resources; // bound in the resources slot
    const signing::Identity* identity = nullptr; // nullptr: ad hoc
    bool apple_anchored = false; // the designated requirement's form (requirements.h)
    std::optional<std::uint32_t> runtime_version; // packed; default: each slice's SDK
    signing::SigningOptions cms; // signing time and timestamp authority
};

// The team identifier a signing certificate names (its subject's OU), "" when none.
std::string team_of(X509* certificate);

// The deployment target below which a Mac adds a SHA-1 code directory: 10.11.4.
constexpr std::uint32_t kSha1UntilVersion = 0x000A0B04;

// The file signed as `request` asks, read through `read` a piece at a time (8 MiB) and written
// through `write`; `layout` views the file for its headers only (the fat header, each slice's
// load commands), so that a mapping of it is touched no further.
void sign_macho(const ByteView& layout, const ReadAt& read, const Write& write, const CodeSigningRequest& request);

// The file `file` signed as `request` asks. Throws FormatError for a layout the signer cannot
// extend (no room for LC_CODE_SIGNATURE, no __LINKEDIT), and what the CMS and the timestamp
// authority throw.
std::vector<std::uint8_t> sign_macho(const std::vector<std::uint8_t>& file, const CodeSigningRequest& request);

// The file without its signatures; slices that have none are left as they are. Throws
// FormatError when it is not a Mach-O file.
std::vector<std::uint8_t> remove_macho_signature(const std::vector<std::uint8_t>& file);

} // namespace mactools::codesigning
