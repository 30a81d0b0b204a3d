#pragma once

#include "query_command.h"
#include "query_output.h"

#include <string>

// The queries of the receipts of installed packages that pkgutil answers. `receipts`
// is the receipts folder of `volume`; the volume is named in the texts. Each writes
// its result to `output` and returns the exit status; errors are thrown.
namespace mactools::queries {

// --pkgs[=REGEXP]: the identifiers of installed packages, those matching `pattern`
// (POSIX extended syntax, matched anywhere) when it is not empty. A pattern that
// does not compile is reported on `err` with exit status 1.
int list_packages(const std::string& receipts, const std::string& pattern, const QueryOutput& output);
// --pkgs-plist: the identifiers of installed packages as a property list array.
int list_packages_plist(const std::string& receipts, const QueryOutput& output);

// The PKGID operand of a receipt query: an identifier, or with --regexp a pattern (as
// --pkgs=REGEXP takes) that the identifiers are matched against when none is that
// identifier; every receipt matched is answered, in the order of --pkgs.
struct PackageIdOperand {
    std::string id;
    bool regexp = false;
};

// --pkg-info PKGID / --pkg-info-plist PKGID on an installed package.
int receipt_info(const std::string& receipts, const std::string& volume, const PackageIdOperand& id,
                 const QueryOutput& output);
int receipt_info_plist(const std::string& receipts, const std::string& volume, const PackageIdOperand& id,
                       const QueryOutput& output);

// What --files lists of a Bom: --only-files leaves out folders, --only-dirs everything
// else; neither, both.
struct FilesFilter {
    bool only_files = false;
    bool only_dirs = false;
};

// --files PKGID: the paths the package installed, one a line.
int receipt_files(const std::string& receipts, const std::string& volume, const PackageIdOperand& id,
                  const FilesFilter& filter, const QueryOutput& output);
// --file-info PATH: the volume and path, then for each receipt whose Bom lists the file
// at PATH of the volume (below its install location), a paragraph of its pkgid,
// pkg-version and install-time and the file's uid, gid and mode (octal permissions) as
// its Bom records them. No receipt lists it: the first two lines alone, status 0.
int file_info(const std::string& receipts, const std::string& volume, const std::string& path,
              const QueryOutput& output);
// --forget PKGID: deletes the receipt.
int forget(const std::string& receipts, const std::string& volume, const std::string& id, const QueryOutput& output);

// Writes "No receipt for 'ID' found at 'VOLUME'." to `err` and returns 1.
int no_receipt(const std::string& id, const std::string& volume, const QueryOutput& output);

// The receipt commands, as run_query runs them: each reads the operands, volume and
// receipts folder of the query and calls the function above it names.
namespace commands {
int list_packages(const Query& query, const QueryOutput& output); // --pkgs [REGEXP]
int list_packages_plist(const Query& query, const QueryOutput& output); // --pkgs-plist
int files(const Query& query, const QueryOutput& output); // --files PKGID
int forget(const Query& query, const QueryOutput& output); // --forget PKGID
int file_info(const Query& query, const QueryOutput& output); // --file-info PATH
} // namespace commands

} // namespace mactools::queries
