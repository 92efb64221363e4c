// The arithmetic checksums that definitions name besides CRCs, over a run of bytes. Free of
// Python types.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bitrove::checksum {

enum class SumKind : std::uint8_t {
    sum8, sum16, sum24, sum32,   // the bytes added modulo 2^8, 2^16, 2^24, 2^32
    fletcher4,                   // 2-bit pieces (most significant first), two running sums modulo 3
    fletcher8,                   // 4-bit pieces (high nibble first), two running sums modulo 15
    fletcher16,                  // bytes, two running sums modulo 255
    fletcher32,                  // big-endian 16-bit words (a last odd byte padded with zero), modulo 65535
    adler32,                     // bytes, sums modulo 65521, the first starting at 1
    unix_sum,                    // the BSD `sum`: a 16-bit sum rotated right one bit before each byte
    parity_even,                 // one bit making the count of set bits even
    parity_odd,                  // one bit making the count of set bits odd
};

// The checksum of `size` bytes at `data` (data may be null when size is 0).
std::uint64_t sum(SumKind kind, const std::uint8_t* data, std::size_t size) noexcept;

// The width in bits of a checksum of `kind`.
unsigned sum_width(SumKind kind) noexcept;

}  // namespace bitrove::checksum
