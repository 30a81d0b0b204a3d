#pragma once

// A bundle's sealed resources, _CodeSignature/CodeResources, as a Mac writes it: `files` (the
// version 1 seal: SHA-1 of each resource under the old rules), `files2` (every file the version 2
// rules keep: its SHA-256, a symbolic link's target, nested code's cdhash and designated
// requirement), and both rule sets.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mactools::codesigning {

struct SealedEntry {
    enum class Kind { file, symlink, nested };
    std::string path; // relative to the bundle's contents folder
    Kind kind = Kind::file;
    bool optional = false;
    bool in_version1 = false; // listed in `files` too
    std::vector<std::uint8_t> sha1, sha256; // file
    std::string source; // file: where it was read from
    std::string target; // symlink
    std::vector<std::uint8_t> cdhash; // nested
    std::string requirement; // nested: its designated requirement's text
};

// What the sealer learns of nested code: a Mach-O file or a bundle folder (by its path
// relative to the contents folder), signed already (inside out). nullopt: not code.
struct NestedCode {
    std::vector<std::uint8_t> cdhash;
    std::string requirement;
};
using NestedLookup = std::function<std::optional<NestedCode>(const std::string& relative_path, bool is_folder)>;

// The entries of the contents folder `contents` (an app's Contents, a framework's
// Versions/A), leaving out `main_executable` (relative), _CodeSignature and what the rules
// omit. Throws std::runtime_error naming a file that cannot be read.
std::vector<SealedEntry> seal_resources(const std::string& contents, const std::string& main_executable,
                                        const NestedLookup& nested);

// The property list of `entries`. `with_sha1`: files2 entries carry the SHA-1 beside the SHA-256
// (for code signed for systems older than 10.11.4).
std::string code_resources_xml(const std::vector<SealedEntry>& entries, bool with_sha1);

// The counts `codesign -d` reports: the version 2 rules and the files2 entries.
struct SealCounts {
    std::size_t rules = 0;
    std::size_t files = 0;
};
std::optional<SealCounts> seal_counts(const std::vector<std::uint8_t>& code_resources);

// The differences between the seal `stored` and the entries found now, as a Mac lists them:
// "file added: PATH", "file modified: PATH", "file missing: PATH" (PATH as `prefix` + the
// relative path). Empty when they agree.
std::vector<std::string> seal_differences(const std::vector<std::uint8_t>& stored, const std::vector<SealedEntry>& now,
                                          const std::string& prefix);

} // namespace mactools::codesigning
