// Packed and unpacked (zoned) BCD decoders. Any width up to 2^32 - 1 in bounded time:
// units beyond the 64-bit pattern read as zero. Free of Python types.
#pragma once

#include <cstdint>

#include "core/result.hpp"

namespace bitrove::decoder {

// The value held in packed BCD (sign nibble last when `is_signed`), or ValueError.
Result<std::int64_t> decode_packed_bcd(std::uint64_t pattern, std::uint32_t bits, bool is_signed);
// The value held in unpacked BCD (zoned decimal when `is_signed`), or ValueError.
Result<std::int64_t> decode_unpacked_bcd(std::uint64_t pattern, std::uint32_t bits, bool is_signed);

}  // namespace bitrove::decoder
