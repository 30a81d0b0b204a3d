// Reads an untrusted Mach-O file the way the notarization check does: its slices and load
// commands, each slice's code signature (SuperBlob, code directories, entitlements, CMS
// signer) and the page hashes, the requirements it carries read and judged as codesign reads
// them, then the whole binary check with no trust anchors.
#include "binary_check.h"
#include "code_signature.h"
#include "macho_file.h"
#include "requirements.h"
#include "trust_store.h"

#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;
    const mactools::ByteView file(data, size, "fuzz input");
    try {
        const mactools::macho::MachOFile parsed = mactools::macho::read_macho(file);
        for (const mactools::macho::Slice& slice : parsed.slices) {
            if (!slice.code_signature)
                continue;
            try {
                const mactools::ByteView bytes = file.slice(slice.range.offset, slice.range.size, "slice");
                const mactools::macho::CodeSignature signature = mactools::macho::read_code_signature(
                    bytes.slice(slice.code_signature->offset, slice.code_signature->size, "signature"));
                for (const mactools::macho::CodeDirectory& directory : signature.directories)
                    mactools::macho::code_page_mismatch(directory, bytes);
                for (const mactools::macho::SignatureBlob& blob : signature.blobs) {
                    const std::vector<std::uint8_t> designated = mactools::codesigning::designated_of(blob.bytes);
                    mactools::codesigning::requirement_text(designated);
                    mactools::codesigning::requirement_satisfied(designated, {"fuzz", {}, {}, true});
                }
            } catch (const std::exception&) {
            }
        }
    } catch (const std::exception&) {
    }
    static const mactools::signing::TrustStore no_anchors(std::string(), false);
    mactools::notary::Report report;
    mactools::notary::ReportCollector collector(report);
    mactools::notary::CheckWork work{mactools::ResourceLimits()};
    try {
        mactools::notary::check_binary("fuzz input", file, no_anchors, collector, work);
    } catch (const mactools::LimitError&) {
    }
    return 0;
}
