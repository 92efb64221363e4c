// Binary integer encoders (sign-magnitude, ones' and two's complement, unsigned) and the
// routine that turns a bit pattern into the bytes of one field. Free of Python types.
#pragma once

#include <cstdint>

#include "core/bits.hpp"
#include "core/result.hpp"

namespace bitrove::encoder {

// The bytes of one fixed-width field: at most 8 (a 64-bit pattern), most significant first.
struct FieldBytes {
    std::uint8_t data[8];
    std::uint32_t size;
};

// Bit pattern of `value` in sign-magnitude, or ValueError (width 2..64, magnitude fits).
Result<std::uint64_t> encode_sign_magnitude(std::int64_t value, std::uint32_t bits);
// Bit pattern of `value` in ones' complement, or ValueError (width 1..64, value fits).
Result<std::uint64_t> encode_ones_complement(std::int64_t value, std::uint32_t bits);
// Bit pattern of `value` in two's complement, or ValueError (width 1..64, value fits below 64).
Result<std::uint64_t> encode_twos_complement(std::int64_t value, std::uint32_t bits);
// Ok when an unsigned value fits `bits` (always at 64 and above), else ValueError.
Status check_unsigned_fits(std::uint64_t value, std::uint32_t bits);

// ceil(bits / 8) bytes holding `pattern` right-aligned, most significant byte first, the
// field's bits reversed first when `reverse_bits`; ValueError above 64 bits.
Result<FieldBytes> encode_integer_to_bytes(std::uint64_t pattern, std::uint32_t bits, bool reverse_bits);

}  // namespace bitrove::encoder
