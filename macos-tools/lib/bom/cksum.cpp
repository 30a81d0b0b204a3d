#include "bom/cksum.h"

#include <array>

namespace mactools::bom {
namespace {

constexpr std::uint32_t kPolynomial = 0x04C11DB7;

constexpr std::array<std::uint32_t, 256> make_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t crc = byte << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) ? (crc << 1) ^ kPolynomial : crc << 1;
        }
        table[byte] = crc;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kTable = make_table();

std::uint32_t step(std::uint32_t crc, std::uint8_t byte) {
    return (crc << 8) ^ kTable[((crc >> 24) ^ byte) & 0xFF];
}

} // namespace

void Cksum::update(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint32_t crc = crc_;
    for (std::size_t i = 0; i < size; ++i) {
        crc = step(crc, bytes[i]);
    }
    crc_ = crc;
    length_ += size;
}

std::uint32_t Cksum::finish() const {
    std::uint32_t crc = crc_;
    for (std::uint64_t length = length_; length != 0; length >>= 8) {
        crc = step(crc, static_cast<std::uint8_t>(length & 0xFF));
    }
    return ~crc;
}

std::uint32_t cksum(const void* data, std::size_t size) {
    Cksum sum;
    sum.update(data, size);
    return sum.finish();
}

} // namespace mactools::bom
