#pragma once

#include <optional>
#include <string>
#include <variant>

namespace mactools {

// What the Installer's JavaScript learns about the machine. The stand-in installs
// onto a folder, not a running Mac, so the answers are fixed: an Intel Mac running
// macOS 15.0 (build 24A335). Scripts that test for Apple silicon see none.
inline constexpr const char* kScriptProductName = "macOS";
inline constexpr const char* kScriptProductVersion = "15.0";
inline constexpr const char* kScriptProductBuildVersion = "24A335";

// system.sysctl(name): a number or a string from a fixed table (hw.machine "x86_64",
// hw.optional.arm64 0, hw.optional.x86_64 1, hw.ncpu 8, hw.memsize 16 GiB,
// kern.osrelease "24.0.0", sysctl.proc_translated 0 …); nothing for other names,
// which a script sees as undefined.
std::optional<std::variant<double, std::string>> script_sysctl(const std::string& name);

// system.compareVersions(a, b): -1, 0 or 1, comparing dot-separated parts in turn,
// numbers by value ("1.10" > "1.9"), a missing part as 0 ("1.0" == "1"), and a part
// with letters by its leading number and then by its text ("1.0b2" < "1.0b10").
int compare_versions(const std::string& a, const std::string& b);

// system.files.fileExistsAtPath(path): whether `path`, taken as a path on the target
// volume (absolute or not), names something below `root`. Symbolic links are followed
// as if `root` were "/" (an absolute target or ".." never leaves it), at most 40 of them.
bool exists_below_root(const std::string& root, const std::string& path);

} // namespace mactools
