// Bit helpers with no undefined behaviour for any width.
#pragma once

#include <cstdint>

namespace bitrove::bits {

__extension__ typedef unsigned __int128 uint128;
__extension__ typedef __int128 int128;

// The low `width` bits set; width 64 or more gives all ones.
constexpr std::uint64_t low_mask(std::uint32_t width) noexcept {
    return width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
}

constexpr std::uint64_t reverse64(std::uint64_t x) noexcept {
    x = ((x >> 1) & 0x5555555555555555ULL) | ((x & 0x5555555555555555ULL) << 1);
    x = ((x >> 2) & 0x3333333333333333ULL) | ((x & 0x3333333333333333ULL) << 2);
    x = ((x >> 4) & 0x0F0F0F0F0F0F0F0FULL) | ((x & 0x0F0F0F0F0F0F0F0FULL) << 4);
    return __builtin_bswap64(x);
}

// The low `width` bits of x in reverse order (bit i becomes bit width-1-i); 1 <= width <= 64.
constexpr std::uint64_t reverse_low_bits(std::uint64_t x, std::uint32_t width) noexcept {
    return width == 0 ? 0 : reverse64(x) >> (64 - width);
}

// The 128 bits of `x` in reverse order (a reversed binary128 field).
constexpr uint128 reverse128(uint128 x) noexcept {
    return (uint128{reverse64(static_cast<std::uint64_t>(x))} << 64) | reverse64(static_cast<std::uint64_t>(x >> 64));
}

// |value| as an unsigned number; -2^63 gives 2^63.
constexpr std::uint64_t magnitude(std::int64_t value) noexcept {
    return value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

}  // namespace bitrove::bits
