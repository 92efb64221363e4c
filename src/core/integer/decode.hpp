// Binary integer decode rules. They never fail: bits above the field are ignored, width 0
// gives 0 and widths above 64 read as 64. Free of Python types.
#pragma once

#include <cstdint>

namespace bitrove::decoder {

std::int64_t decode_sign_magnitude(std::uint64_t pattern, std::uint32_t bits) noexcept;
std::int64_t decode_ones_complement(std::uint64_t pattern, std::uint32_t bits) noexcept;
std::int64_t decode_twos_complement(std::uint64_t pattern, std::uint32_t bits) noexcept;

}  // namespace bitrove::decoder
