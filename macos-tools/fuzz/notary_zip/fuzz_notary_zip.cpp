// Reads an untrusted file the way the notarization check reads a zip archive found inside its
// input: streamed, each member sniffed, nested archives read as the outer one is unpacked and
// binaries checked, with no trust anchors; then writes the report in both forms.
#include "content_walker.h"
#include "notary_log.h"
#include "trust_store.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;
    static const mactools::signing::TrustStore no_anchors(std::string(), false);
    mactools::ResourceLimits limits;
    limits.notary_file_bytes = 16 << 20;
    limits.notary_total_bytes = 64 << 20;
    limits.notary_entries = 10000;
    mactools::notary::Report report;
    mactools::notary::ReportCollector collector(report);
    mactools::notary::ContentWalker walker(no_anchors, limits, collector);
    std::size_t at = 0;
    try {
        walker.inspect(
            "fuzz.zip", size,
            [&](std::uint8_t* into, std::size_t room) {
                const std::size_t got = std::min(room, size - at);
                std::memcpy(into, data + at, got);
                at += got;
                return got;
            },
            0);
    } catch (const std::exception&) {
    }
    mactools::notary::text_report(report);
    mactools::notary::json_log(report, "");
    return 0;
}
