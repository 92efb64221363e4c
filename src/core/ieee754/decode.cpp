/*
 * Takes binary16 and binary128 patterns apart into sign, exponent and fraction, then reassembles
 * them as native floats by rebiasing the exponent and moving the fraction. Widening binary16 loses
 * nothing; narrowing binary128 truncates the fraction and turns magnitudes outside binary64's
 * normal range into signed infinity or signed zero.
 */
#include "core/ieee754/decode.hpp"

#include <cmath>
#include <limits>

namespace bitrove::decoder {

float binary16_to_binary32(std::uint64_t pattern) noexcept {
    const auto h = static_cast<std::uint32_t>(pattern & 0xFFFF);
    const std::uint32_t sign = (h & 0x8000) << 16;
    const std::uint32_t exponent = (h >> 10) & 0x1F;
    std::uint32_t fraction = h & 0x3FF;
    if (exponent == 0x1F) {
        if (fraction == 0) return std::bit_cast<float>(sign | 0x7F800000);
        return std::bit_cast<float>(sign | 0x7F800000 | 0x400000 | (fraction << 13));
    }
    // Rebias from 15 to 127, hence the 112: 0x3C00 has exponent 15, which becomes 127 and gives
    // 1.0.
    if (exponent != 0) return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (fraction << 13));
    if (fraction == 0) return std::bit_cast<float>(sign);
    // Subnormal: normalise it; every binary16 subnormal is a binary32 normal.
    std::uint32_t e = 113;
    // Fraction 1 takes ten shifts, so e falls from 113 to 103 and the result is 2^-24.
    while ((fraction & 0x400) == 0) {
        fraction <<= 1;
        --e;
    }
    return std::bit_cast<float>(sign | (e << 23) | ((fraction & 0x3FF) << 13));
}

double decode_ieee754_f128(bits::uint128 pattern) noexcept {
    const bool negative = static_cast<bool>(pattern >> 127);
    const auto exponent = static_cast<std::uint32_t>((pattern >> 112) & 0x7FFF);
    const bits::uint128 fraction = pattern & ((bits::uint128{1} << 112) - 1);
    const double sign = negative ? -1.0 : 1.0;
    if (exponent == 0) return std::copysign(0.0, sign);
    if (exponent == 0x7FFF) {
        if (fraction != 0) return std::numeric_limits<double>::quiet_NaN();
        return std::copysign(std::numeric_limits<double>::infinity(), sign);
    }
    if (exponent > 17406) return std::copysign(std::numeric_limits<double>::infinity(), sign);
    // Exponent 15361 maps to 1, the smallest normal binary64 exponent; anything lower is flushed
    // to zero, not made subnormal.
    if (exponent < 15361) return std::copysign(0.0, sign);
    // Rebias 16383 -> 1023 and keep the top 52 fraction bits (truncation towards zero).
    const auto top = static_cast<std::uint64_t>(fraction >> 60);
    const std::uint64_t bits64 = (std::uint64_t{negative} << 63) |
                                 (static_cast<std::uint64_t>(exponent - 15360) << 52) | top;
    return std::bit_cast<double>(bits64);
}

}  // namespace bitrove::decoder
