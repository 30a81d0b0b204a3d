// Feeds the xar reader untrusted bytes: inputs starting with "xar!" are opened as
// whole archives (header, TOC, checksums, every member read through); anything else
// goes to the TOC parser alone.
#include "byte_stream.h"
#include "xar_archive.h"
#include "xar_toc.h"

#include <cstdint>
#include <exception>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;
    if (!mactools::xar::has_xar_magic(data, size)) {
        try {
            mactools::xar::parse_toc(reinterpret_cast<const char*>(data), size);
        } catch (const std::exception&) {
        }
        return 0;
    }
    const int fd = ::memfd_create("fuzz.pkg", 0);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) {
        if (fd >= 0)
            ::close(fd);
        return 0;
    }
    try {
        const mactools::xar::Archive archive("/proc/self/fd/" + std::to_string(fd));
        for (const auto& file : archive.toc().files) {
            if (!file.data)
                continue;
            try {
                archive.verify_member(file);
            } catch (const std::exception&) {
            }
        }
    } catch (const std::exception&) {
    }
    ::close(fd);
    return 0;
}
