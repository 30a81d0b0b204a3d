#pragma once

// The hashes a notarization ticket names a Mach-O file by: the cdhash of every code directory
// of every signed slice.

#include "byte_view.h"
#include "notarization_ticket.h"

#include <vector>

namespace mactools::notary {

// Those of `file`; none for a file, or a slice, whose signature cannot be read (the binary
// checks report why).
std::vector<signing::TicketHash> code_hashes_of(const ByteView& file);

} // namespace mactools::notary
