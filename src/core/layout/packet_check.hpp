// Checking, before any field is read, that every packet of a buffer lies within it and is
// long enough for the layout. Pure C++.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/layout/kernels.hpp"

namespace bitrove::layout {

enum class PacketFault : std::uint8_t { None, StartsBeyond, RunsPast, TooShort };

// The first packet that fails, and why.
struct PacketProblem {
    PacketFault fault = PacketFault::None;
    std::size_t index = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;  // the packet's length in bytes (given, or what the buffer holds from its start)
};

// Each packet's length is lengths[i] when `lengths` is given, else the stride, else (at
// given offsets) the rest of the buffer. A packet must start within the buffer, end within
// it, and hold at least `needed` bytes.
inline PacketProblem check_packets(const PacketSet& p, const std::uint64_t* lengths, std::uint64_t needed) noexcept {
    for (std::size_t i = 0; i < p.count; ++i) {
        const std::uint64_t offset = p.offsets != nullptr ? p.offsets[i] : i * p.stride;
        if (offset > p.size) return {PacketFault::StartsBeyond, i, offset, 0};
        const std::uint64_t room = p.size - offset;
        std::uint64_t length = room;
        if (lengths != nullptr) {
            length = lengths[i];
            if (length > room) return {PacketFault::RunsPast, i, offset, length};
        } else if (p.offsets == nullptr) {
            length = p.stride < room ? p.stride : room;
        }
        if (length < needed) return {PacketFault::TooShort, i, offset, length};
    }
    return {};
}

}  // namespace bitrove::layout
