#pragma once

// What a path of a BOM may look like, shared by the reader and the writer so that
// whatever one writes the other reads: "." or "./" followed by names joined by single
// slashes, no name empty, "." or "..", none holding a NUL, at most kMaxPathLength bytes.

#include "printable_text.h"

#include <string>
#include <string_view>

namespace mactools::bom {

inline constexpr std::string_view kRootName = ".";

// `text` with control bytes written as \xNN, for messages (printable_text.h).
using mactools::printable;

// Throws FormatError if `name` cannot be one component of a path; `where` says which
// entry it belongs to ("path id 7", "./a//b").
void check_path_name(std::string_view name, const std::string& where);

// Throws FormatError if `path` is not "." or a well-formed "./…" path.
void check_path(std::string_view path);

// The parent of a checked path other than "." ("./a" → ".", "./a/b" → "./a").
std::string_view parent_path(std::string_view path);

// The last component of a checked path other than ".".
std::string_view base_name(std::string_view path);

} // namespace mactools::bom
