// Extracts the entry sequence the input decodes to, plainly and through an install
// sandbox, and aborts if anything outside the destinations changed or if extraction
// failed other than with FormatError / IoError.
#include "extract_scenario.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4 * 64)
        return 0;
    const extract_scenario::Scratch scratch = extract_scenario::make_scratch();
    const auto steps = extract_scenario::decode(data, size, scratch.sentinel);
    const extract_scenario::Result result = extract_scenario::run(scratch, extract_scenario::archive_of(steps));
    extract_scenario::remove_scratch(scratch);
    if (!result.violation.empty()) {
        std::fprintf(stderr, "entries:\n%s\nviolation:\n%s\n", extract_scenario::describe(steps).c_str(),
                     result.violation.c_str());
        std::abort();
    }
    return 0;
}
