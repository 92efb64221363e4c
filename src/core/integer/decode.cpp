/*
 * Reads the low bits of a 64-bit pattern as a signed integer under three sign conventions. Each
 * decoder first clamps the width to 64 and returns 0 for width 0, and only then tests the sign
 * bit.
 */
#include "core/integer/decode.hpp"

#include "core/bits.hpp"

namespace bitrove::decoder {

namespace {

constexpr std::uint32_t clamp_width(std::uint32_t bits) noexcept { return bits > 64 ? 64 : bits; }

constexpr bool sign_bit_set(std::uint64_t pattern, std::uint32_t bits) noexcept {
    // Needs bits in 1..64, since width 0 would shift by a huge count.
    return (pattern >> (bits - 1)) & 1;
}

}  // namespace

std::int64_t decode_sign_magnitude(std::uint64_t pattern, std::uint32_t bits) noexcept {
    bits = clamp_width(bits);
    if (bits == 0) return 0;
    // At most 2^63 - 1, so negating it cannot overflow; a set sign bit over magnitude 0 gives
    // plain 0.
    const auto magnitude = static_cast<std::int64_t>(pattern & bits::low_mask(bits - 1));
    return sign_bit_set(pattern, bits) ? -magnitude : magnitude;
}

std::int64_t decode_ones_complement(std::uint64_t pattern, std::uint32_t bits) noexcept {
    bits = clamp_width(bits);
    if (bits == 0) return 0;
    pattern &= bits::low_mask(bits);
    if (!sign_bit_set(pattern, bits)) return static_cast<std::int64_t>(pattern);
    // Negative: -(complement within the field), which is below 2^63 in magnitude.
    return -static_cast<std::int64_t>(bits::low_mask(bits) - pattern);
}

std::int64_t decode_twos_complement(std::uint64_t pattern, std::uint32_t bits) noexcept {
    bits = clamp_width(bits);
    if (bits == 0) return 0;
    pattern &= bits::low_mask(bits);
    if (sign_bit_set(pattern, bits)) pattern |= ~bits::low_mask(bits);  // sign-extend
    return static_cast<std::int64_t>(pattern);
}

}  // namespace bitrove::decoder
