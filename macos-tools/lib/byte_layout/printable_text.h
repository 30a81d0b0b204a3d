#pragma once

// Text from outside (a name in an archive, an answer from a server) as it may be put in a
// message: every control byte written as \xNN, so that it can neither start a line of its own
// nor drive the terminal that shows it.

#include <string>
#include <string_view>

namespace mactools {

std::string printable(std::string_view text);

} // namespace mactools
