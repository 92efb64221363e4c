// Small scanning steps shared by the text encoders and decoders: the length of an ASCII
// run (eight bytes at a time) and the reading of well-formed UTF-8.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/bytes.hpp"

namespace bitrove::text_scan {

inline constexpr std::uint64_t kHighBitOfEachByte = 0x8080808080808080ULL;

// Position of the first byte whose high bit is set in a word whose `high_bits` are
// those of its bytes (non-zero); counts bytes in memory order.
inline std::size_t first_high_byte(std::uint64_t high_bits) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<std::size_t>(std::countr_zero(high_bits)) / 8;
    } else {
        return static_cast<std::size_t>(std::countl_zero(high_bits)) / 8;
    }
}

// Number of bytes from `start` up to the first byte of 0x80 or above in data[0, size),
// or up to `size` when there is none.
inline std::size_t ascii_run_end(const std::uint8_t* data, std::size_t start, std::size_t size) noexcept {
    std::size_t i = start;
    while (size - i >= 8) {
        const std::uint64_t high_bits = bytes::load_native<std::uint64_t>(data + i) & kHighBitOfEachByte;
        if (high_bits != 0) return i + first_high_byte(high_bits);
        i += 8;
    }
    while (i < size && data[i] < 0x80) ++i;
    return i;
}

// Number of bytes of the UTF-8 sequence that begins with `lead` (a lead byte of
// well-formed UTF-8).
inline std::size_t sequence_length(std::uint8_t lead) noexcept {
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// The code point of the well-formed UTF-8 sequence at `p`, which is moved past it.
inline std::uint32_t read_code_point(const std::uint8_t*& p) noexcept {
    const std::uint32_t lead = p[0];
    if (lead < 0x80) {
        p += 1;
        return lead;
    }
    if (lead < 0xE0) {
        const std::uint32_t value = ((lead & 0x1F) << 6) | (p[1] & 0x3Fu);
        p += 2;
        return value;
    }
    if (lead < 0xF0) {
        const std::uint32_t value = ((lead & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
        p += 3;
        return value;
    }
    const std::uint32_t value =
        ((lead & 0x07) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
    p += 4;
    return value;
}

// Calls `sink(code_point)` for each code point of the well-formed UTF-8 in [p, end),
// taking ASCII eight bytes at a time where it can. Returns the sink. It is taken and kept
// by value so that its output pointer can live in a register: byte stores through a
// pointer held in memory would make every store reload it.
template <class Sink>
Sink for_each_utf8_code_point(const std::uint8_t* p, const std::uint8_t* const end, Sink sink) {
    while (p < end) {
        if (end - p >= 8) {
            std::uint8_t block[8];  // a local copy, which the sink's stores cannot alias
            std::memcpy(block, p, sizeof block);
            const std::uint64_t high_bits = bytes::load_native<std::uint64_t>(block) & kHighBitOfEachByte;
            if (high_bits == 0) {
                for (const std::uint8_t byte : block) sink(std::uint32_t{byte});
                p += 8;
                continue;
            }
        }
        // One code point at a time otherwise: a loop over the ASCII bytes before the first
        // non-ASCII one would have a trip count that branch prediction cannot follow.
        sink(read_code_point(p));
    }
    return sink;
}

}  // namespace bitrove::text_scan
