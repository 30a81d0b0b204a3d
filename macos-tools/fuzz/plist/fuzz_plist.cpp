// Parses an untrusted property list, XML or binary, and the readers built on XML and
// property lists: PackageInfo, Distribution (with its package references) and the
// component property list.
#include "component_plist.h"
#include "distribution.h"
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
    try {
        mactools::parse_component_plist(data, size, "fuzz input");
    } catch (const std::exception&) {
    }
    try {
        const mactools::Distribution distribution = mactools::parse_distribution(data, size);
        for (const auto& ref : distribution.package_refs) {
            try {
                mactools::component_folder_of(ref);
            } catch (const std::exception&) {
            }
        }
    } catch (const std::exception&) {
    }
    return 0;
}
