// Bit-exact extraction of a field from packet bytes. Bit k of a packet is bit 7 - k % 8 of
// byte k / 8 (bit 0 is the most significant bit of byte 0); a field's first bit is its most
// significant. Pure C++, inline: these are the inner steps of every column kernel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/bits.hpp"

namespace bitrove::layout {

// sizeof(Word) bytes at `p`, in memory order (for comparisons, not values).
template <class Word>
inline Word load_word(const std::uint8_t* p) noexcept {
    Word word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Eight bytes at `p` as a big-endian number.
inline std::uint64_t load_be64(const std::uint8_t* p) noexcept {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return __builtin_bswap64(word);
}

// The `bits` bits (0 to 64) at bit `start` of `packet`, right-aligned. `available` is how
// many bytes may be read from `packet` on; it covers the field (start + bits <= 8 * available).
// Reads whole words where the bytes after the field allow it, byte by byte near the end.
inline std::uint64_t read_bits(const std::uint8_t* packet, std::size_t available, std::uint64_t start,
                               std::uint32_t bits) noexcept {
    if (bits == 0) return 0;
    const std::uint64_t first = start >> 3;
    const unsigned shift = static_cast<unsigned>(start & 7);
    const std::uint8_t* p = packet + first;
    const std::size_t room = available - first;
    if (shift + bits <= 64) {
        if (room >= 8) return (load_be64(p) << shift) >> (64 - bits);
    } else if (room >= 9) {  // a wide field off the byte grid spans nine bytes
        const std::uint64_t top = (load_be64(p) << shift) | (p[8] >> (8 - shift));
        return top >> (64 - bits);
    }
    const unsigned count = (shift + bits + 7) / 8;  // bytes touched, at most 9
    bits::uint128 acc = 0;
    for (unsigned k = 0; k < count; ++k) acc = acc << 8 | p[k];
    const unsigned drop = count * 8 - shift - bits;  // bits after the field in its last byte
    return static_cast<std::uint64_t>(acc >> drop) & bits::low_mask(bits);
}

// Whether packets `a` and `b` hold the same `bits` bits from bit `start` on; both cover the
// field. Only the field's own bits count: the bits of its first and last bytes that belong
// to the fields beside it are masked off.
inline bool same_field_bits(const std::uint8_t* a, const std::uint8_t* b, std::uint64_t start,
                            std::uint64_t bits) noexcept {
    if (bits == 0) return true;
    const std::uint64_t first = start >> 3;
    const std::uint64_t last = (start + bits - 1) >> 3;
    const unsigned head = 0xFFu >> (start & 7);                                  // the field's bits of byte `first`
    const unsigned tail = (0xFFu << (7 - ((start + bits - 1) & 7))) & 0xFFu;     // ... and of byte `last`
    a += first;
    b += first;
    const std::uint64_t span = last - first;
    if (span == 0) return ((a[0] ^ b[0]) & head & tail) == 0;
    if (((a[0] ^ b[0]) & head) != 0 || ((a[span] ^ b[span]) & tail) != 0) return false;
    // The whole bytes between, in words; the last word may overlap the ones before it.
    const std::uint64_t n = span - 1;
    const std::uint8_t* x = a + 1;
    const std::uint8_t* y = b + 1;
    if (n >= 8) {
        for (std::uint64_t i = 0; i + 8 < n; i += 8) {
            if (load_word<std::uint64_t>(x + i) != load_word<std::uint64_t>(y + i)) return false;
        }
        return load_word<std::uint64_t>(x + n - 8) == load_word<std::uint64_t>(y + n - 8);
    }
    if (n >= 4) {
        return load_word<std::uint32_t>(x) == load_word<std::uint32_t>(y) &&
               load_word<std::uint32_t>(x + n - 4) == load_word<std::uint32_t>(y + n - 4);
    }
    for (std::uint64_t i = 0; i < n; ++i) {
        if (x[i] != y[i]) return false;
    }
    return true;
}

// The low `bits` (a multiple of 8, 8 to 64) bits of `value` with their bytes in reverse order.
inline std::uint64_t swap_bytes(std::uint64_t value, std::uint32_t bits) noexcept {
    return __builtin_bswap64(value) >> (64 - bits);
}

// The field's bits right-aligned in ceil(bits / 8) bytes at `out`, the top bits of out[0]
// that lie outside the field zero. Any width; the packet covers the field.
inline void copy_field_bytes(const std::uint8_t* packet, std::uint64_t start, std::uint64_t bits,
                             std::uint8_t* out) noexcept {
    const std::uint64_t size = (bits + 7) / 8;
    if (size == 0) return;
    const std::uint64_t pad = size * 8 - bits;
    // Output byte k holds packet bits from (start - pad + 8k) on; bits before `start` are zero.
    if ((start & 7) == 0 && pad == 0) {
        std::memcpy(out, packet + (start >> 3), size);
        return;
    }
    for (std::uint64_t k = 0; k < size; ++k) {
        const std::uint64_t last = start + 8 * k + 8 - pad;  // one past this byte's last bit: > start
        // The (up to) 8 field bits ending at `last`, read from the two bytes that hold them.
        const std::uint64_t from = last - start >= 8 ? last - 8 : start;
        const unsigned count = static_cast<unsigned>(last - from);
        const std::uint64_t byte = (last - 1) >> 3;
        const unsigned low = static_cast<unsigned>(7 - ((last - 1) & 7));  // bits after `last` in its byte
        unsigned window = packet[byte];
        if (byte > (from >> 3)) window |= unsigned{packet[byte - 1]} << 8;
        out[k] = static_cast<std::uint8_t>((window >> low) & ((1u << count) - 1));
    }
}

// Reverses the order of `size` bytes in place.
inline void reverse_bytes(std::uint8_t* bytes, std::uint64_t size) noexcept {
    for (std::uint64_t i = 0, j = size; i + 1 < j; ++i, --j) {
        const std::uint8_t t = bytes[i];
        bytes[i] = bytes[j - 1];
        bytes[j - 1] = t;
    }
}

// Reverses, end for end, the low `bits` bits of the right-aligned field in the
// ceil(bits / 8) bytes at `bytes`; the top bits outside the field stay zero.
inline void reverse_field_bits(std::uint8_t* bytes, std::uint64_t bits) noexcept {
    const std::uint64_t size = (bits + 7) / 8;
    if (size == 0) return;
    // Mirror the whole byte string (the field now on top, reversed), then shift it down.
    reverse_bytes(bytes, size);
    for (std::uint64_t i = 0; i < size; ++i) {
        std::uint8_t b = bytes[i];
        b = static_cast<std::uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
        b = static_cast<std::uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
        bytes[i] = static_cast<std::uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
    }
    const unsigned pad = static_cast<unsigned>(size * 8 - bits);
    if (pad == 0) return;
    for (std::uint64_t i = size; i-- > 0;) {
        const unsigned above = i > 0 ? bytes[i - 1] : 0;
        bytes[i] = static_cast<std::uint8_t>((bytes[i] >> pad) | (above << (8 - pad)));
    }
}

}  // namespace bitrove::layout
