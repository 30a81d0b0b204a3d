// libFuzzer harness for the file listing reader (mkbom -i): what reads is listed again as lsbom
// prints it and reads back the same entries, and a Bom written from them reads back the same.

#include "bom.h"
#include "listing.h"
#include "tree_entries.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr std::size_t kMaxInput = 1 << 20;

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > kMaxInput) {
        return 0;
    }
    const std::string listing(reinterpret_cast<const char*>(data), size);
    std::vector<mactools::bom::Entry> entries;
    try {
        entries = mactools::bom::listing_entries(listing);
    } catch (const mactools::FormatError& error) {
        check(error.what()[0] != '\0');
        return 0;
    }
    std::string listed;
    for (const auto& entry : entries) {
        mactools::bom::append_listing_line(listed, entry, {});
        listed += '\n';
    }
    check(mactools::bom::listing_entries(listed) == entries);

    // When the writer takes the entries (it refuses, for instance, a missing "." or parent),
    // they read back unchanged.
    try {
        const std::vector<std::uint8_t> bom = mactools::bom::write_bom(entries);
        auto again = mactools::bom::read_bom(bom.data(), bom.size());
        const auto by_path = [](const auto& a, const auto& b) { return a.path < b.path; };
        std::sort(again.begin(), again.end(), by_path);
        std::sort(entries.begin(), entries.end(), by_path);
        check(again == entries);
    } catch (const mactools::FormatError&) {
    }
    return 0;
}
