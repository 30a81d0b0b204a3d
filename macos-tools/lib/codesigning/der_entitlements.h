#pragma once

// Entitlements in the DER form a signature carries beside the XML property list (the
// DER entitlements slot): [APPLICATION 16] { INTEGER 1, <dictionary> }, a dictionary being
// [CONTEXT 16] { SEQUENCE { UTF8String key, value } ... } with its keys in order, and values
// BOOLEAN, INTEGER, UTF8String, SEQUENCE (an array) or a dictionary.

#include "plist.h"

#include <cstdint>
#include <vector>

namespace mactools::codesigning {

// Throws FormatError for a value the form has no place for (a date, data, a real number).
std::vector<std::uint8_t> der_entitlements(const plist::Value& entitlements);

} // namespace mactools::codesigning
