/*
 * Computes each checksum in one pass over the bytes, with a separate loop for each family and no
 * state kept between calls. The plain sums share a loop and differ only in the mask taken from
 * sum_width, so a wrong width there changes their results as well as the reported size. The
 * Fletcher and Adler loops keep two sums, the second adding up the successive values of the first,
 * which makes the result depend on byte order. They return the second sum in the upper half and
 * the first in the lower.
 */
#include "core/checksum/sums.hpp"

#include <bit>

namespace bitrove::checksum {

unsigned sum_width(SumKind kind) noexcept {
    switch (kind) {
        case SumKind::sum8: return 8;
        case SumKind::sum16: return 16;
        case SumKind::sum24: return 24;
        case SumKind::sum32: return 32;
        case SumKind::fletcher4: return 4;
        case SumKind::fletcher8: return 8;
        case SumKind::fletcher16: return 16;
        case SumKind::fletcher32: return 32;
        case SumKind::adler32: return 32;
        case SumKind::unix_sum: return 16;
        case SumKind::parity_even: return 1;
        case SumKind::parity_odd: return 1;
    }
    return 0;
}

std::uint64_t sum(SumKind kind, const std::uint8_t* data, std::size_t size) noexcept {
    switch (kind) {
        case SumKind::sum8:
        case SumKind::sum16:
        case SumKind::sum24:
        case SumKind::sum32: {
            std::uint64_t total = 0;   // cannot wrap: 2^64 / 255 bytes is far beyond any packet
            for (std::size_t i = 0; i < size; ++i) total += data[i];
            // The widths reaching this shift are 8 to 32, so it stays below the 64 bits of the
            // operand.
            return total & ((std::uint64_t{1} << sum_width(kind)) - 1);
        }
        case SumKind::fletcher4:
        case SumKind::fletcher8: {
            // Fletcher's sums over pieces of half the checksum's width, modulo 2^piece - 1, the pieces of
            // each byte taken from its most significant end (as fletcher32 takes words big-endian).
            const unsigned piece = kind == SumKind::fletcher4 ? 2u : 4u;
            // Serves both as the mask that cuts out a piece and as the modulus, so a piece of all
            // ones counts as 0.
            const unsigned modulus = (1u << piece) - 1u;
            unsigned low = 0, high = 0;
            for (std::size_t i = 0; i < size; ++i) {
                for (unsigned shift = 8; shift > 0; shift -= piece) {
                    low = (low + ((data[i] >> (shift - piece)) & modulus)) % modulus;
                    // Must follow the update of low, as it adds the new value. For fletcher8, byte
                    // 0x12 gives low 1, high 1, then low 3, high 4: 0x43.
                    high = (high + low) % modulus;
                }
            }
            return (std::uint64_t{high} << piece) | low;
        }
        case SumKind::fletcher16: {
            std::uint32_t low = 0, high = 0;
            for (std::size_t i = 0; i < size; ++i) {
                low = (low + data[i]) % 255;
                high = (high + low) % 255;
            }
            return (high << 8) | low;
        }
        case SumKind::fletcher32: {
            std::uint64_t low = 0, high = 0;
            for (std::size_t i = 0; i < size; i += 2) {
                // The bounds test keeps an odd size from reading past the end. Bytes 01 02 03 give
                // the words 0x0102 and 0x0300, and the result 0x05040402.
                const std::uint64_t word = (std::uint64_t{data[i]} << 8) | (i + 1 < size ? data[i + 1] : 0u);
                low = (low + word) % 65535;
                high = (high + low) % 65535;
            }
            return (high << 16) | low;
        }
        case SumKind::adler32: {
            // Starting at 1 makes empty input give 1, and makes leading zero bytes count through
            // high.
            std::uint64_t low = 1, high = 0;
            for (std::size_t i = 0; i < size; ++i) {
                low = (low + data[i]) % 65521;
                high = (high + low) % 65521;
            }
            return (high << 16) | low;
        }
        case SumKind::unix_sum: {
            std::uint32_t total = 0;
            for (std::size_t i = 0; i < size; ++i) {
                // Bit 0 moves to bit 15 before the byte is added; the mask below then drops any
                // carry out of 16 bits. Bytes 01 02 give 0x0001, then 0x8002.
                total = ((total >> 1) | ((total & 1u) << 15)) + data[i];
                total &= 0xFFFFu;
            }
            return total;
        }
        case SumKind::parity_even:
        case SumKind::parity_odd: {
            unsigned ones = 0;
            for (std::size_t i = 0; i < size; ++i) ones += static_cast<unsigned>(std::popcount(data[i]));
            // Only the lowest bit of the count matters. Byte 0x07 has three ones, so even parity
            // gives 1 and odd parity 0; empty input gives 0 and 1.
            return (ones & 1u) ^ (kind == SumKind::parity_odd ? 1u : 0u);
        }
    }
    return 0;
}

}  // namespace bitrove::checksum
