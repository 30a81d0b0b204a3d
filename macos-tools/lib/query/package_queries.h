#pragma once

#include "query_command.h"
#include "query_output.h"

#include <string>

// The queries of a package file that pkgutil answers. Each writes its result to
// `output` and returns the exit status; errors are thrown (FormatError, IoError).
namespace mactools::queries {

// --payload-files: the paths the package would install, one a line (each Bom inflated into a
// nameless file in `temp_folder` on the way).
int payload_files(const std::string& package, const std::string& temp_folder, const QueryOutput& output);
// --pkg-info on a package file: identifier, version and location of each component.
int package_info(const std::string& package, const QueryOutput& output);
// --pkg-info-plist on a package file: the same as a property list.
int package_info_plist(const std::string& package, const QueryOutput& output);
// --bom: every Bom of the package written to a fresh temporary file in `temp_folder`;
// the names are written out, and the files removed again if that fails.
int extract_bom(const std::string& package, const std::string& temp_folder, const QueryOutput& output);
// How far --expand unpacks: Scripts only (--expand), or each component's Payload as well
// (--expand-full).
enum class ExpandDepth { scripts, payloads_too };

// --expand: the members of the flat package written below `directory`, which must
// not exist yet, as a Mac writes them: each component's Scripts unpacked into a folder
// Scripts (Payload, Bom and PackageInfo stay as stored). --expand-full unpacks each
// Payload into a folder Payload too, held to what its PackageInfo says it installs
// (install-KBytes, number of files), with no owners set and setuid and setgid bits
// dropped. Nothing is left behind when the package is refused.
int expand(const std::string& package, const std::string& directory, ExpandDepth depth);

// The package file commands, as run_query runs them. --pkg-info and --pkg-info-plist
// describe a package file when the operand names a regular file, an installed package
// otherwise; an operand holding a "/" that names no package file is an error.
namespace commands {
int package_info(const Query& query, const QueryOutput& output); // --pkg-info PKGID-or-PATH
int package_info_plist(const Query& query, const QueryOutput& output); // --pkg-info-plist PKGID-or-PATH
int payload_files(const Query& query, const QueryOutput& output); // --payload-files PATH
int bom(const Query& query, const QueryOutput& output); // --bom PATH
int expand(const Query& query, const QueryOutput& output); // --expand PKG DIR
int expand_full(const Query& query, const QueryOutput& output); // --expand-full PKG DIR
} // namespace commands

} // namespace mactools::queries
