// Splitting a stream of CCSDS space packets, each optionally preceded by a fixed-size
// prefix, into the positions and lengths of its complete packets. Pure C++.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bitrove::layout {

inline constexpr std::size_t kCcsdsPrimaryHeaderBytes = 6;

// Calls `sink(offset, length)` for each complete packet in order, `offset` being the byte
// of its primary header (after its prefix) and `length` 6 + its packet data length + 1.
// Returns the byte where the first incomplete packet (its prefix) starts, or `size`.
template <class Sink>
std::size_t scan_ccsds(const std::uint8_t* data, std::size_t size, std::size_t prefix, Sink&& sink) {
    std::size_t pos = 0;
    while (pos < size) {
        const std::size_t left = size - pos;
        if (left < prefix || left - prefix < kCcsdsPrimaryHeaderBytes) break;
        const std::uint8_t* header = data + pos + prefix;
        const std::size_t length = kCcsdsPrimaryHeaderBytes + (std::size_t{header[4]} << 8 | header[5]) + 1;
        if (left - prefix < length) break;
        sink(pos + prefix, length);
        pos += prefix + length;
    }
    return pos;
}

}  // namespace bitrove::layout
