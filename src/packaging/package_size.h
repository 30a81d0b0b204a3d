#pragma once

#include <QString>

#include <cstdint>

// A byte count in mebibytes with exactly two decimals, rounded to the nearest hundredth and an
// exact half to the even digit: 131072 bytes (0.125) give "0.12", 393216 (0.375) give "0.38".
QString format_megabytes(std::uint64_t bytes);
