// What a compiled layout knows of one field: where its bits are, how they are ordered, how
// they become a value, and the item type of the column that holds its values. Pure C++.
#pragma once

#include <cstdint>

#include "core/float_formats/float_formats.hpp"
#include "core/text/text_encoding.hpp"

namespace bitrove::layout {

// How a field's bits become a value.
enum class Conversion : std::uint8_t {
    Unsigned,
    TwosComplement,
    OnesComplement,
    SignMagnitude,
    PackedBcd,
    UnpackedBcd,
    Ieee754F16,
    Ieee754F32,
    Ieee754F64,
    Ieee754F128,
    OtherFloat,  // one of float_formats::Format
    Text,        // a str, from whole bytes
    Binary,      // bytes: the field right-aligned in ceil(bits / 8) bytes
};

// The item type of a numeric column, as the buffer protocol's format character names it.
enum class ItemType : char {
    Int8 = 'b', UInt8 = 'B', Int16 = 'h', UInt16 = 'H', Int32 = 'i', UInt32 = 'I', Int64 = 'q', UInt64 = 'Q',
    Float32 = 'f', Float64 = 'd',
    None = 0,  // text and binary fields have no numeric column
};

constexpr unsigned item_size(ItemType type) noexcept {
    switch (type) {
        case ItemType::Int8: case ItemType::UInt8: return 1;
        case ItemType::Int16: case ItemType::UInt16: return 2;
        case ItemType::Int32: case ItemType::UInt32: case ItemType::Float32: return 4;
        case ItemType::None: return 0;
        default: return 8;
    }
}

struct FieldPlan {
    std::uint64_t start;  // the field's first (most significant) bit, counted from bit 0 of the packet
    std::uint32_t bits;
    Conversion conversion;
    bool little;          // whole-byte fields only: its bytes are stored least significant first
    bool reverse_bits;    // numbers and binary: the field's bits are stored end for end
    bool is_signed;       // BCD: the signed form
    TextEncoding text = TextEncoding::Utf8;
    float_formats::Format format = float_formats::Format::MilStd1750a_F32;  // OtherFloat: which one
    ItemType item = ItemType::None;

    // One past the last byte that holds a bit of the field.
    constexpr std::uint64_t end_byte() const noexcept { return (start + bits + 7) / 8; }
    constexpr bool is_numeric() const noexcept { return item != ItemType::None; }
};

}  // namespace bitrove::layout
