// Decodes an untrusted Payload (pbzx, gzip or raw cpio) and drains at most 64 MiB.
#include "byte_stream.h"
#include "payload_decoder.h"

#include <cstdint>
#include <exception>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;
    mactools::MemorySource source(data, size);
    std::vector<std::uint8_t> buffer(65536);
    try {
        mactools::PayloadDecoder decoder(source);
        std::size_t total = 0;
        for (std::size_t got; total < (64u << 20) && (got = decoder.read(buffer.data(), buffer.size())) > 0;)
            total += got;
    } catch (const std::exception&) {
    }
    return 0;
}
