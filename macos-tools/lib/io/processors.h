#pragma once

namespace mactools {

// How many processors this process may run on: those of its CPU set (taskset, a container's
// limit), not every processor of the machine; at least 1.
unsigned usable_processors();

} // namespace mactools
