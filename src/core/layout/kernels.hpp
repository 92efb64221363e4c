// Reading fields: one packet's field as a number (for single-packet reads), and the numeric
// kernels that fill a whole column from many packets in one buffer. Pure C++; the kernels
// touch no Python object, so they run while other threads hold the interpreter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/layout/field_plan.hpp"
#include "core/result.hpp"

namespace bitrove::layout {

// Where the packets lie in one buffer: at offsets[i], or at i * stride when there are no offsets.
struct PacketSet {
    const std::uint8_t* data;
    std::size_t size;                // bytes of the whole buffer
    const std::uint64_t* offsets;    // nullptr: back to back every `stride` bytes
    std::uint64_t stride;
    std::size_t count;
};

// A decoded number, of the kind the column's item type says.
union Number {
    std::int64_t i;
    std::uint64_t u;
    double d;
};

// The value of a numeric field of the packet at `packet` (`available` bytes may be read from
// there, covering the field), or false with `*error` set (invalid BCD digits, the DEC
// reserved operand).
bool read_number(const FieldPlan& plan, const std::uint8_t* packet, std::size_t available, Number* value, Error* error);

// Fills `out` (count items of plan.item) with the field of every packet. Returns `count`,
// or the index of the first packet whose field does not convert, with `*error` set. Every
// packet must cover the field (checked beforehand).
std::size_t fill_column(const FieldPlan& plan, const PacketSet& packets, void* out, Error* error);

}  // namespace bitrove::layout
