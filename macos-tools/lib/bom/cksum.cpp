#include "cksum.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace mactools::bom {
namespace {

constexpr std::uint32_t kPolynomial = 0x04C11DB7;

// kTables[0] is the usual byte-at-a-time table; kTables[k][b] is the effect of byte b followed
// by k zero bytes, so that sixteen bytes can be folded in at once ("slicing by 16").
using Table = std::array<std::uint32_t, 256>;

constexpr std::array<Table, 16> make_tables()
{
    std::array<Table, 16> tables{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t crc = byte << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) ? (crc << 1) ^ kPolynomial : crc << 1;
        }
        tables[0][byte] = crc;
    }
    for (std::size_t k = 1; k < tables.size(); ++k) {
        for (std::uint32_t byte = 0; byte < 256; ++byte) {
            const std::uint32_t previous = tables[k - 1][byte];
            tables[k][byte] = (previous << 8) ^ tables[0][previous >> 24];
        }
    }
    return tables;
}

constexpr std::array<Table, 16> kTables = make_tables();

std::uint32_t step(std::uint32_t crc, std::uint8_t byte)
{
    return (crc << 8) ^ kTables[0][((crc >> 24) ^ byte) & 0xFF];
}

std::uint32_t table_update(std::uint32_t crc, const std::uint8_t* bytes, std::size_t size)
{
    std::size_t i = 0;
    // The first four bytes of each group meet the CRC's high byte first (most significant bit
    // first), so they are read big-endian whatever the machine's byte order.
    for (; i + 16 <= size; i += 16) {
        const std::uint8_t* b = bytes + i;
        crc ^= static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16
            | static_cast<std::uint32_t>(b[2]) << 8 | b[3];
        crc = kTables[15][crc >> 24] ^ kTables[14][(crc >> 16) & 0xFF] ^ kTables[13][(crc >> 8) & 0xFF]
            ^ kTables[12][crc & 0xFF] ^ kTables[11][b[4]] ^ kTables[10][b[5]] ^ kTables[9][b[6]] ^ kTables[8][b[7]]
            ^ kTables[7][b[8]] ^ kTables[6][b[9]] ^ kTables[5][b[10]] ^ kTables[4][b[11]] ^ kTables[3][b[12]]
            ^ kTables[2][b[13]] ^ kTables[1][b[14]] ^ kTables[0][b[15]];
    }
    for (; i < size; ++i) {
        crc = step(crc, bytes[i]);
    }
    return crc;
}

#if defined(__x86_64__)
// x^n modulo the polynomial, n >= 32: the factors that carry a 64-bit part of the sum 128 or
// 192 bits on.
constexpr std::uint64_t power_of_x(unsigned n)
{
    std::uint64_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r & (std::uint64_t(1) << 32))
            r ^= (std::uint64_t(1) << 32) | kPolynomial;
    }
    return r;
}

// With carry-less multiplication: 16 bytes at a time, as a 128-bit polynomial (the first
// bit the highest power), the sum so far carried 128 bits on by multiplying its two halves
// by x^192 and x^128 modulo the polynomial, which keeps its CRC. The last 128-bit sum and
// the bytes after it go through the tables. Needs at least 16 bytes.
[[gnu::target("pclmul,ssse3")]] std::uint32_t folded_update(std::uint32_t crc, const std::uint8_t* bytes,
                                                            std::size_t size)
{
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i factors
        = _mm_set_epi64x(static_cast<long long>(power_of_x(192)), static_cast<long long>(power_of_x(128)));
    __m128i sum = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)), reverse);
    sum = _mm_xor_si128(sum, _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
    std::size_t i = 16;
    for (; i + 16 <= size; i += 16) {
        const __m128i next = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)), reverse);
        const __m128i high = _mm_clmulepi64_si128(sum, factors, 0x11); // high half times x^192
        const __m128i low = _mm_clmulepi64_si128(sum, factors, 0x00); // low half times x^128
        sum = _mm_xor_si128(_mm_xor_si128(high, low), next);
    }
    std::uint8_t last[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(last), _mm_shuffle_epi8(sum, reverse));
    return table_update(table_update(0, last, sizeof last), bytes + i, size - i);
}

const bool kHasCarrylessMultiply = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
#endif

} // namespace

void Cksum::update(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
#if defined(__x86_64__)
    if (kHasCarrylessMultiply && size >= 64) {
        crc_ = folded_update(crc_, bytes, size);
        length_ += size;
        return;
    }
#endif
    crc_ = table_update(crc_, bytes, size);
    length_ += size;
}

std::uint32_t Cksum::finish() const
{
    std::uint32_t crc = crc_;
    for (std::uint64_t length = length_; length != 0; length >>= 8) {
        crc = step(crc, static_cast<std::uint8_t>(length & 0xFF));
    }
    return ~crc;
}

std::uint32_t cksum(const void* data, std::size_t size)
{
    Cksum sum;
    sum.update(data, size);
    return sum.finish();
}

} // namespace mactools::bom
