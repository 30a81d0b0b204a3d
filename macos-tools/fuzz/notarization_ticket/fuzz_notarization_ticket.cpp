// Reads an untrusted notarization ticket as the package and app checks do, then judges it for
// one package checksum: read within bounds, its signature verified, the hash looked for.
#include "format_error.h"
#include "notarization_ticket.h"
#include "trust_store.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const mactools::signing::TrustStore trust(std::string(), false);
    const std::vector<std::uint8_t> ticket(data, data + size);
    try {
        const mactools::signing::NotarizationTicket read = mactools::signing::read_ticket(data, size);
        if (read.certificates.empty() || read.signed_bytes.size() > size || read.signature.size() > size)
            __builtin_trap();
    } catch (const mactools::FormatError&) {
    }
    const std::vector<std::uint8_t> checksum(20, 0x42);
    const mactools::signing::NotarizationCheck check
        = mactools::signing::check_ticket(ticket, mactools::signing::kTicketHashSha1, checksum, trust);
    if (check.state == mactools::signing::NotarizationState::trusted)
        __builtin_trap(); // nothing is Apple's word without anchors
    return 0;
}
