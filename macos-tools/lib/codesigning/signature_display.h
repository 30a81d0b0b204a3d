#pragma once

// What `codesign -d` prints of a signature, line by line as a Mac prints them on standard
// error, by verbosity: -v the code directory, its size and the bound Info.plist, team and
// sealed resources; -vv the signer's authorities; -vvv the hash choices and cdhashes.

#include "code_verifier.h"

#include <optional>
#include <string>
#include <vector>

namespace mactools::codesigning {

struct DisplayContext {
    std::string executable; // the path shown after "Executable="
    std::string format; // "Mach-O thin (arm64)", "app bundle with Mach-O universal (x86_64 arm64)"
    int verbosity = 1;
    std::optional<std::size_t> info_plist_entries; // the bundle's Info.plist, when bound
    struct Resources {
        int version = 2;
        std::size_t rules = 0;
        std::size_t files = 0;
    };
    std::optional<Resources> sealed_resources;
};

// The lines for `slice` (its signature must have been read).
std::vector<std::string> display_lines(const SliceVerification& slice, const DisplayContext& context);

// "Mach-O thin (arm64)" or "Mach-O universal (x86_64 arm64)".
std::string macho_format(const std::vector<SliceVerification>& slices);
std::string macho_format(const std::vector<std::string>& architectures);

// The slice a Mac's display shows of a universal file: arm64 where there is one, else the first.
const SliceVerification& displayed_slice(const std::vector<SliceVerification>& slices);

// `codesign -d -r-`: "designated => …", or "# designated => cdhash H\"…\"" when implicit.
std::string requirements_text(const SliceVerification& slice);

// "Dec 5, 2026 at 7:17:43 AM" (UTC).
std::string display_time(std::time_t time);

} // namespace mactools::codesigning
