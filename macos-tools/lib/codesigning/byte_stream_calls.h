#pragma once

// How the signer and the verifier reach bytes they do not hold: a file's bytes read at an offset
// (from the file's start), and a signed file's bytes written in order.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace mactools::codesigning {

using ReadAt = std::function<void(std::uint64_t offset, std::uint8_t* into, std::size_t size)>;
using Write = std::function<void(const std::uint8_t* data, std::size_t size)>;

} // namespace mactools::codesigning
