// Parses an untrusted property list, XML or binary, and the PackageInfo reader too.
#include "package_info.h"
#include "plist.h"

#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;
    try {
        mactools::plist::parse(data, size);
    } catch (const std::exception&) {
    }
    try {
        mactools::parse_package_info(data, size);
    } catch (const std::exception&) {
    }
    return 0;
}
