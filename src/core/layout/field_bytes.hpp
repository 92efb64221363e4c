// The bytes of text and binary fields, which are read whole rather than as one number.
// Pure C++.
#pragma once

#include <cstdint>

#include "core/layout/extract.hpp"
#include "core/layout/field_plan.hpp"

namespace bitrove::layout {

// The bytes of a text field (a whole number of bytes) in the order its encoding reads them:
// in place when the field starts on a byte and is stored big, else copied into `scratch`,
// which has room for bits / 8 bytes.
inline const std::uint8_t* text_bytes(const FieldPlan& f, const std::uint8_t* packet, std::uint8_t* scratch) noexcept {
    if ((f.start & 7) == 0 && !f.little) return packet + (f.start >> 3);
    copy_field_bytes(packet, f.start, f.bits, scratch);
    if (f.little) reverse_bytes(scratch, f.bits / 8);
    return scratch;
}

// Whether text_bytes needs scratch room for this field.
constexpr bool text_needs_scratch(const FieldPlan& f) noexcept { return (f.start & 7) != 0 || f.little; }

// A binary field's value at `out` (ceil(bits / 8) bytes): the field right-aligned, with the
// byte order and the bit reversal the builder applied undone.
inline void binary_bytes(const FieldPlan& f, const std::uint8_t* packet, std::uint8_t* out) noexcept {
    copy_field_bytes(packet, f.start, f.bits, out);
    if (f.little) reverse_bytes(out, f.bits / 8);
    if (f.reverse_bits) reverse_field_bits(out, f.bits);
}

}  // namespace bitrove::layout
