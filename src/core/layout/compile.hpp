// Compiling one recipe item into a field plan: the encoding name resolved (the builder's and
// the reader's names alike), every width, byte order and position rule checked once, the
// column's item type chosen. Pure C++.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/layout/field_plan.hpp"

namespace bitrove::layout {

// One recipe item's keys, already converted from their Python values.
struct ItemSpec {
    std::string_view encoding;   // lower-cased
    std::string_view written;    // the encoding as the item gives it, for messages
    std::uint32_t bits;
    bool little;
    bool reverse_bits;
    bool has_offset;
    std::uint64_t offset_bits;
};

// Why an item does not compile: the key at fault and what is wrong with it.
struct ItemError {
    std::string_view key;
    std::string message;
};

// The highest bit position a field may end at: packets of up to 2^59 bytes, so that byte
// and bit counts never overflow in any later arithmetic.
inline constexpr std::uint64_t kMaxEndBit = std::uint64_t{1} << 62;

// Plans the field of `spec`, starting at `cursor` unless it has offset_bits. True with
// `*plan` set, or false with `*error` set.
bool compile_field(const ItemSpec& spec, std::uint64_t cursor, FieldPlan* plan, ItemError* error);

}  // namespace bitrove::layout
