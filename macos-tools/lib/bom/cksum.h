#pragma once

#include <cstddef>
#include <cstdint>

namespace mactools::bom {

// The CRC that POSIX cksum(1) prints: CRC-32 with polynomial 0x04C11DB7, most significant
// bit first, initial value 0, run over the data and then over the data's length (its bytes
// least significant first, stopping when the rest is zero), the result inverted.
// A BOM stores this value for every file and symlink.
//
//   Cksum sum;
//   sum.update(piece1, n1);
//   sum.update(piece2, n2);
//   std::uint32_t crc = sum.finish();  // == cksum(whole, n1 + n2)
class Cksum {
public:
    void update(const void* data, std::size_t size);
    // The checksum of everything passed to update() so far. Does not change the state,
    // so more data may follow.
    std::uint32_t finish() const;

private:
    std::uint32_t crc_ = 0;
    std::uint64_t length_ = 0;
};

std::uint32_t cksum(const void* data, std::size_t size);

} // namespace mactools::bom
