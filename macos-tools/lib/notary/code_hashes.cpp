#include "code_hashes.h"

#include "code_signature.h"
#include "format_error.h"
#include "macho_file.h"

namespace mactools::notary {

std::vector<signing::TicketHash> code_hashes_of(const ByteView& file)
{
    std::vector<signing::TicketHash> hashes;
    try {
        for (const macho::Slice& slice : macho::read_macho(file).slices) {
            if (!slice.code_signature)
                continue;
            const ByteView bytes = file.slice(slice.range.offset, slice.range.size, "Mach-O slice");
            const macho::CodeSignature signature = macho::read_code_signature(
                bytes.slice(slice.code_signature->offset, slice.code_signature->size, "code signature"));
            for (const macho::CodeDirectory& directory : signature.directories)
                hashes.push_back({directory.hash_type, directory.cdhash});
        }
    } catch (const FormatError&) {
        // What was read stands; the binary checks say what could not be.
    }
    return hashes;
}

} // namespace mactools::notary
