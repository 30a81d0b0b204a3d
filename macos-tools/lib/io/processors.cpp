#include "processors.h"

#include <sched.h>
#include <thread>

namespace mactools {

unsigned usable_processors()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const unsigned n = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0
        ? static_cast<unsigned>(CPU_COUNT(&allowed))
        : std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

} // namespace mactools
