// IEEE 754 binary16/32/64 encoders and the binary128 refusal. Free of Python types.
#pragma once

#include <bit>
#include <cstdint>

#include "core/result.hpp"

namespace bitrove::encoder {

// The binary64 value rounded to the nearest binary32 (ties to even); finite values beyond
// the binary32 range become infinities of their sign. Never undefined for any input.
float round_to_binary32(double value) noexcept;

// binary16 pattern (0..65535) of a binary32 value, rounded to nearest, ties to even.
std::uint64_t encode_ieee754_f16(float value) noexcept;
inline std::uint64_t encode_ieee754_f32(float value) noexcept { return std::bit_cast<std::uint32_t>(value); }
inline std::uint64_t encode_ieee754_f64(double value) noexcept { return std::bit_cast<std::uint64_t>(value); }
// Always NotImplementedError: binary128 is decoded but never encoded.
Error encode_ieee754_f128(double value);

}  // namespace bitrove::encoder
