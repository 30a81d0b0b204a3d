// Reads every entry of an untrusted cpio archive and drains its data.
#include "byte_stream.h"
#include "cpio_reader.h"

#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;
    mactools::MemorySource source(data, size);
    mactools::cpio::Reader reader(source);
    mactools::cpio::Entry entry;
    std::uint8_t buffer[4096];
    try {
        while (reader.next(entry))
            while (reader.read_data(buffer, sizeof buffer) > 0) { }
    } catch (const std::exception&) {
    }
    return 0;
}
