// Packed and unpacked (zoned) BCD encoders. Free of Python types.
#pragma once

#include <cstdint>

#include "core/result.hpp"

namespace bitrove::encoder {

// Bit pattern of `value` in packed BCD (sign nibble last when `is_signed`), or ValueError.
Result<std::uint64_t> encode_packed_bcd(std::int64_t value, std::uint32_t bits, bool is_signed);
// Bit pattern of `value` in unpacked BCD (zoned decimal when `is_signed`), or ValueError.
Result<std::uint64_t> encode_unpacked_bcd(std::int64_t value, std::uint32_t bits, bool is_signed);

}  // namespace bitrove::encoder
