#include "core/ieee754/encode.hpp"

#include <cfloat>
#include <cmath>
#include <limits>

namespace bitrove::encoder {

float round_to_binary32(double value) noexcept {
    const double magnitude = std::fabs(value);
    if (magnitude > static_cast<double>(FLT_MAX) && magnitude != std::numeric_limits<double>::infinity()) {
        // Halfway between FLT_MAX and 2^128 ties to the even neighbour, which is infinity.
        const float rounded = magnitude >= 0x1.ffffffp+127 ? std::numeric_limits<float>::infinity() : FLT_MAX;
        return std::signbit(value) ? -rounded : rounded;
    }
    return static_cast<float>(value);
}

std::uint64_t encode_ieee754_f16(float value) noexcept {
    const std::uint32_t f = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t sign = (f >> 16) & 0x8000;
    const std::uint32_t exponent = (f >> 23) & 0xFF;
    const std::uint32_t fraction = f & 0x7FFFFF;
    if (exponent == 0xFF) {
        if (fraction == 0) return sign | 0x7C00;
        return sign | 0x7C00 | 0x200 | (fraction >> 13);  // quiet NaN keeping the top fraction bits
    }
    const int e = static_cast<int>(exponent) - 127;
    if (e >= 16) return sign | 0x7C00;
    if (e >= -14) {
        std::uint32_t half = (static_cast<std::uint32_t>(e + 15) << 10) | (fraction >> 13);
        const std::uint32_t rest = fraction & 0x1FFF;
        if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) ++half;  // a carry may reach infinity
        return sign | half;
    }
    if (exponent == 0) return sign;  // binary32 subnormals are far below binary16's smallest step
    // Subnormal result: the value in units of 2^-24 is significand / 2^shift.
    const std::uint32_t significand = 0x800000 | fraction;
    const int shift = -(e + 1);
    if (shift > 24) return sign;
    std::uint32_t units = significand >> shift;
    const std::uint32_t rest = significand & ((std::uint32_t{1} << shift) - 1);
    const std::uint32_t halfway = std::uint32_t{1} << (shift - 1);
    if (rest > halfway || (rest == halfway && (units & 1))) ++units;
    return sign | units;
}

Error encode_ieee754_f128(double) { return not_implemented("IEEE 754 f128 encoding not yet implemented"); }

}  // namespace bitrove::encoder
