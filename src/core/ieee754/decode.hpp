// IEEE 754 decoders: binary16/32 widened exactly, binary64 as is, binary128 truncated to
// binary64. They never fail. Free of Python types.
#pragma once

#include <bit>
#include <cstdint>

#include "core/bits.hpp"

namespace bitrove::decoder {

// The binary32 value of the low 16 bits read as binary16 (NaNs keep sign and fraction, quieted).
float binary16_to_binary32(std::uint64_t pattern) noexcept;
inline double decode_ieee754_f16(std::uint64_t pattern) noexcept { return binary16_to_binary32(pattern); }
inline double decode_ieee754_f32(std::uint64_t pattern) noexcept {
    return std::bit_cast<float>(static_cast<std::uint32_t>(pattern));
}
inline double decode_ieee754_f64(std::uint64_t pattern) noexcept { return std::bit_cast<double>(pattern); }
double decode_ieee754_f128(bits::uint128 pattern) noexcept;

}  // namespace bitrove::decoder
