#include "package_size.h"

QString format_megabytes(std::uint64_t bytes)
{
    // Exact integer arithmetic: a binary floating-point value and printf-style rounding would
    // round an exact half away from zero.
    constexpr std::uint64_t MEBIBYTE = 1024 * 1024;
    std::uint64_t whole = bytes / MEBIBYTE;
    const std::uint64_t scaled = (bytes % MEBIBYTE) * 100; // < 2^27, no overflow
    std::uint64_t hundredths = scaled / MEBIBYTE;
    const std::uint64_t remainder = scaled % MEBIBYTE;
    if (remainder * 2 > MEBIBYTE || (remainder * 2 == MEBIBYTE && hundredths % 2 == 1))
        ++hundredths;
    if (hundredths == 100) {
        ++whole;
        hundredths = 0;
    }
    return QStringLiteral("%1.%2").arg(whole).arg(hundredths, 2, 10, QLatin1Char('0'));
}
