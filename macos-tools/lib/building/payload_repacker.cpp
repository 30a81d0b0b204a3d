#include "payload_repacker.h"

#include "bom.h"
#include "format_error.h"
#include "payload_writer.h"
#include "tree_scan.h"

#include <regex>

namespace mactools {

namespace {

// `xml` with the attribute `name` of its <payload …> element set to `value` (added when
// missing); nothing else changes.
std::string with_payload_attribute(const std::string& xml, const std::string& name, const std::string& value)
{
    const auto start = xml.find("<payload");
    if (start == std::string::npos
        || (xml[start + 8] != ' ' && xml[start + 8] != '/' && xml[start + 8] != '>' && xml[start + 8] != '\t'
            && xml[start + 8] != '\n'))
        throw FormatError("the PackageInfo beside the Payload folder has no <payload> element to count it in");
    const auto end = xml.find('>', start);
    if (end == std::string::npos)
        throw FormatError("the PackageInfo's <payload> element is not closed");
    std::string tag = xml.substr(start, end - start);
    const std::regex attribute("(\\s" + name + "\\s*=\\s*)(\"[^\"]*\"|'[^']*')");
    std::smatch found;
    if (std::regex_search(tag, found, attribute))
        tag.replace(static_cast<std::size_t>(found.position(2)), static_cast<std::size_t>(found.length(2)),
                    "\"" + value + "\"");
    else
        tag.insert(tag.size() - (tag.back() == '/' ? 1 : 0), " " + name + "=\"" + value + "\"");
    return xml.substr(0, start) + tag + xml.substr(end);
}

} // namespace

RepackedPayload repack_payload(const std::string& payload_folder, const std::string& package_info_xml,
                               const std::string& package)
{
    TreeListing listing = list_tree(payload_folder, TreeScanOptions{{}, {}});
    RepackedPayload repacked;
    repacked.payload = anonymous_file_beside(package);
    FdSink sink(repacked.payload.get(), package);
    PayloadOptions options;
    options.root_ownership = true;
    const PayloadSummary summary = write_payload(listing, options, sink);
    repacked.payload_length = summary.compressed_size;
    repacked.payload_sha1 = summary.compressed_sha1;
    // The Bom of the entries as they were packed, in the same pass.
    repacked.bom = bom::write_bom(summary.bom_entries);
    repacked.package_info = with_payload_attribute(
        with_payload_attribute(package_info_xml, "numberOfFiles", std::to_string(summary.entry_count)), "installKBytes",
        std::to_string((summary.regular_file_bytes + 1023) / 1024));
    return repacked;
}

} // namespace mactools
