// libFuzzer harness for the BOM reader: read every entry, format every line, check that
// the same bytes in a file, read a piece at a time through the smallest cache, give the
// same entries or the same refusal, and that what reads also writes and reads back the same.

#include "bom.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::size_t kMaxInput = 1 << 20;

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// The entries read from the bytes put in a nameless memory file, or the refusal's message.
std::string read_from_file(const std::uint8_t* data, std::size_t size, std::vector<mactools::bom::Entry>& entries)
{
    static const int fd = ::memfd_create("fuzz-bom", MFD_CLOEXEC);
    check(fd >= 0 && ::ftruncate(fd, 0) == 0);
    for (std::size_t done = 0; done < size;) {
        const ssize_t wrote = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        check(wrote > 0);
        done += static_cast<std::size_t>(wrote);
    }
    try {
        const mactools::bom::BomBytes bytes(fd, size, 1);
        mactools::ResourceBudget budget;
        mactools::bom::for_each_entry(bytes, budget,
                                      [&entries](mactools::bom::Entry& entry) { entries.push_back(std::move(entry)); });
    } catch (const mactools::FormatError& error) {
        return error.what();
    }
    return {};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > kMaxInput) {
        return 0;
    }
    std::vector<mactools::bom::Entry> entries;
    std::vector<mactools::bom::Entry> from_file;
    const std::string file_refusal = read_from_file(data, size, from_file);
    try {
        entries = mactools::bom::read_bom(data, size);
    } catch (const mactools::FormatError& error) {
        check(error.what()[0] != '\0');
        check(file_refusal == error.what());
        return 0;
    }
    check(file_refusal.empty() && from_file == entries);

    mactools::bom::ListingOptions listing;
    mactools::bom::ListingOptions columns;
    columns.columns = "fFmMug/sSctlL012"; // all but the name and time lookups, which are slow
    std::size_t printed = 0;
    for (const auto& entry : entries) {
        printed += mactools::bom::format_listing_line(entry, listing).size();
        printed += mactools::bom::format_listing_line(entry, columns).size();
    }
    check(printed >= entries.size());

    // A file that reads is rewritten; when the writer takes its entries, they read back
    // unchanged (the writer refuses, for instance, a file-typed parent or a missing ".").
    try {
        const std::vector<std::uint8_t> rewritten = mactools::bom::write_bom(entries);
        auto again = mactools::bom::read_bom(rewritten.data(), rewritten.size());
        const auto by_path = [](const auto& a, const auto& b) { return a.path < b.path; };
        std::sort(again.begin(), again.end(), by_path);
        std::sort(entries.begin(), entries.end(), by_path);
        check(again == entries);
    } catch (const mactools::FormatError&) {
    }
    return 0;
}
