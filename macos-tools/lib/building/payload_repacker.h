#pragma once

#include "posix_file.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mactools {

// A component's Payload folder (as pkgutil --expand-full leaves it) packed again for
// pkgutil --flatten-full, with what must match it.
struct RepackedPayload {
    UniqueFd payload; // a nameless file beside the package being written
    std::uint64_t payload_length = 0;
    std::string payload_sha1; // hex
    std::vector<std::uint8_t> bom; // the Bom of what was packed
    std::string package_info; // the PackageInfo given, its <payload> counts made those packed
};

// Packs `payload_folder` as pkgbuild packs a root (a gzip'd odc cpio, "." first, owned by
// root:wheel, modes as on disk, links kept as links), the Bom of the entries as they were
// packed (the one pkgbuild would write), and sets numberOfFiles and installKBytes of the
// <payload> element of `package_info_xml` (kept as written otherwise). Throws IoError or
// FormatError.
RepackedPayload repack_payload(const std::string& payload_folder, const std::string& package_info_xml,
                               const std::string& package);

} // namespace mactools
