// Exact binary64 pieces shared by the float-format routines: a double taken apart into an
// integer significand and a power of two, an integer shifted right with rounding to nearest
// (ties to even), and an integer times a power of two rounded to the nearest double. Only
// integer arithmetic, so results never depend on the platform's floating-point modes.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "core/float_formats/float_formats.hpp"

namespace bitrove::float_formats::detail {

// m / 2^shift rounded to nearest, ties to even; any shift (past 64 the result is 0).
constexpr std::uint64_t round_shift(std::uint64_t m, int shift) noexcept {
    if (shift <= 0) return m;
    if (shift > 64) return 0;
    const std::uint64_t kept = shift == 64 ? 0 : m >> shift;
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    const std::uint64_t rest = m & (half + (half - 1));
    return kept + static_cast<std::uint64_t>(rest > half || (rest == half && (kept & 1) != 0));
}

// The number of significant bits of m (0 for 0).
constexpr int bit_count(std::uint64_t m) noexcept { return 64 - std::countl_zero(m); }

// A finite non-zero double: |value| = significand * 2^exponent, significand in [2^52, 2^53).
struct Binary {
    bool negative;
    std::uint64_t significand;
    int exponent;
};

inline Binary unpack(double value) noexcept {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const bool negative = (bits >> 63) != 0;
    const auto biased = static_cast<int>((bits >> 52) & 0x7FF);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    if (biased == 0) {  // subnormal: move the leading 1 up to bit 52
        const int shift = std::countl_zero(fraction) - 11;
        return {negative, fraction << shift, -1074 - shift};
    }
    return {negative, fraction | (std::uint64_t{1} << 52), biased - 1075};
}

// A magnitude rounded to a precision: significand * 2^exponent, significand in
// [2^(precision-1), 2^precision).
struct Rounded {
    std::uint64_t significand;
    int exponent;
};

// The magnitude of `b` rounded to `precision` (1..63) significant bits, nearest, ties to even.
constexpr Rounded round_to_precision(const Binary& b, int precision) noexcept {
    if (precision >= 53) return {b.significand << (precision - 53), b.exponent - (precision - 53)};
    const int drop = 53 - precision;
    std::uint64_t significand = round_shift(b.significand, drop);
    int exponent = b.exponent + drop;
    if ((significand >> precision) != 0) {  // rounded up to the next power of two
        significand >>= 1;
        ++exponent;
    }
    return {significand, exponent};
}

// (-1)^negative * m * 2^exponent rounded to the nearest double, ties to even, subnormal
// results included; magnitudes of 2^1024 and more give infinity (no format here reaches them).
inline double compose(bool negative, std::uint64_t m, int exponent) noexcept {
    std::uint64_t bits = 0;
    if (m != 0) {
        // Drop the bits below 53 significant ones, or below the subnormal quantum 2^-1074.
        const int drop = std::max(bit_count(m) - 53, -1074 - exponent);
        if (drop > 0) {
            m = round_shift(m, drop);
            exponent += drop;
        }
        if ((m >> 53) != 0) {  // rounding carried to 2^53
            m >>= 1;
            ++exponent;
        }
        if (m != 0) {
            const int width = bit_count(m);
            const int top = exponent + width - 1;  // exponent of the leading bit
            if (top > 1023) {
                bits = std::uint64_t{0x7FF} << 52;
            } else if (top >= -1022) {
                const std::uint64_t significand = m << (53 - width);
                bits = (static_cast<std::uint64_t>(top + 1023) << 52) | (significand & ((std::uint64_t{1} << 52) - 1));
            } else {  // subnormal: exponent >= -1074 after the drop above
                bits = m << (exponent + 1074);
            }
        }
    }
    if (negative) bits |= std::uint64_t{1} << 63;
    return std::bit_cast<double>(bits);
}

// The fault of a double that is NaN or infinite.
inline Fault non_finite_fault(double value) noexcept {
    return std::isnan(value) ? Fault::NotANumber : Fault::Infinite;
}

// Two's complement: the low `width` bits of `pattern` as a signed number (width 1..63).
constexpr std::int64_t sign_extend(std::uint64_t pattern, int width) noexcept {
    const std::uint64_t sign = std::uint64_t{1} << (width - 1);
    const std::uint64_t low = pattern & (sign + (sign - 1));
    return static_cast<std::int64_t>(low ^ sign) - static_cast<std::int64_t>(sign);
}

// |value| of a signed number as unsigned (no overflow for any value).
constexpr std::uint64_t magnitude(std::int64_t value) noexcept {
    return value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

constexpr std::uint64_t low_mask(int width) noexcept {
    return width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
}

}  // namespace bitrove::float_formats::detail
