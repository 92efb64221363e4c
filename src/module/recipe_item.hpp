// Reading recipe items: the keys of one item with their conversions and missing-key
// texts, the cursor rule, and the matching of encoding names and byte orders after Unicode
// lower-casing. Shared by the packet builder and the packet reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/cold.hpp"
#include "module/python.hpp"

namespace bitrove::recipe {

// A str value of an item with its UTF-8 form. Holds a reference: a conversion of a later
// key can run Python code that removes this value from the item. The UTF-8 form is set with
// the object and read only once the object is set.
struct TextField {
    PyObject* object = nullptr;
    const char* utf8_data;
    std::size_t utf8_size;
    std::string_view utf8() const noexcept { return {utf8_data, utf8_size}; }
};

// The keys of one item, read and converted. Owns references to the item and its values.
// Only the references start set (to none): an item is made per recipe item, and zeroing all
// of it showed in profiles. The other members are set as the keys are read, and read only
// after a successful read_item.
struct RecipeItem {
    RecipeItem() = default;
    RecipeItem(const RecipeItem&) = delete;
    RecipeItem& operator=(const RecipeItem&) = delete;
    ~RecipeItem();

    PyObject* dict = nullptr;
    TextField name;
    TextField encoding;
    std::uint32_t bits;
    TextField byte_order;
    bool reverse_bits;
    bool has_offset;
    std::uint64_t offset_bits;
    PyObject* value = nullptr;  // read by the builder only
};

// Creates the interned key objects once, at module initialisation; false with an exception set.
bool init_recipe_keys();

// Whether Python code may have run so far in a call: a conversion that may call __index__ or
// __float__ (any value but an exact int, float, str, bytes or bytearray, or True and False),
// or a key lookup in an item whose keys are not all exact str (the stored key's __eq__).
// From then on nothing read earlier may be trusted.
struct CallTrace {
    bool python_may_have_run = false;
};

// The values of the recipe keys of one item (borrowed), as one pass over its entries found
// them. The builder keeps them from its sizing pass for its writing pass, which reads them
// instead of the dict while no Python code has run in the call: the item is unchanged then.
struct ItemEntries {
    static constexpr std::size_t kKeys = 7;  // name, encoding, bits, byte_order, reverse_bits, offset_bits, value
    PyObject* values[kKeys];
    bool usable = false;  // false: not taken in one pass (a key that is not an exact str)
};

// Reads `element` as a recipe item: the dict test, then name, encoding, bits, byte_order,
// reverse_bits and offset_bits in that order, then (when `with_value`) the presence of
// value. `known`, when given, holds the item's entries as read earlier in the call while
// `trace` says that no Python code has run since. False with the first failure set as a
// Python exception.
bool read_item(PyObject* element, bool with_value, RecipeItem* out, CallTrace& trace,
               const ItemEntries* known = nullptr);

// Reads only the dict test, bits and offset_bits of `element` (the builder's sizing pass),
// keeping the item's entries in `keep` when it is given. False with the failure set.
bool read_extent(PyObject* element, std::uint32_t* bits, bool* has_offset, std::uint64_t* offset_bits,
                 CallTrace& trace, ItemEntries* keep);

// The cursor rule: an item starts at base + offset_bits (modulo 2^64) when it has
// offset_bits, else at the cursor.
constexpr std::uint64_t start_bit(bool has_offset, std::uint64_t offset_bits, std::uint64_t base,
                                  std::uint64_t cursor) noexcept {
    return has_offset ? base + offset_bits : cursor;
}

// The bit after a field of `bits` bits at `start`; false with ValueError set when that lies
// beyond 2^64 - 1.
bool field_end(std::uint64_t start, std::uint32_t bits, std::uint64_t* end);

// The Unicode lower-case form of a name: lowered in place when ASCII (no allocation), by
// str.lower otherwise (U+212A KELVIN SIGN becomes "k").
class LoweredName {
public:
    LoweredName() = default;
    LoweredName(const LoweredName&) = delete;
    LoweredName& operator=(const LoweredName&) = delete;
    ~LoweredName() { Py_XDECREF(owned_); }

    // Lowers `field`; false with an exception set when str.lower fails.
    bool assign(const TextField& field);
    std::string_view view() const noexcept { return view_; }

    // Longer names than this are no name of either table; they are not copied.
    static constexpr std::size_t kMaxLength = 32;

private:
    char buffer_[kMaxLength];
    std::string_view view_;
    PyObject* owned_ = nullptr;
};

enum class ByteOrder : std::uint8_t { Big, Little, Invalid };

// The byte order that an already lower-cased name means.
constexpr ByteOrder byte_order_named(std::string_view lowered) noexcept {
    return lowered == "big" ? ByteOrder::Big : lowered == "little" ? ByteOrder::Little : ByteOrder::Invalid;
}

// What the names met so far in one call mean, keyed by the identity of their str objects:
// the items of a recipe mostly share their encoding and byte_order objects, which are then
// lowered and matched once. Holds a reference to each key, so that no other object can take
// its identity before the call ends. Full, it remembers nothing more.
template <class Value, std::size_t Capacity>
class NameMemo {
public:
    NameMemo() = default;
    NameMemo(const NameMemo&) = delete;
    NameMemo& operator=(const NameMemo&) = delete;
    ~NameMemo() {
        for (std::size_t i = 0; i < count_; ++i) Py_DECREF(keys_[i]);
    }

    // What `field` names: `match` of its lower-cased text, unless its object was met
    // before. False with an exception set when lowering fails.
    template <class Match>
    bool find(const TextField& field, Match match, Value* out) {
        for (std::size_t i = 0; i < count_; ++i) {
            if (keys_[i] == field.object) {
                *out = values_[i];
                return true;
            }
        }
        LoweredName lowered;
        if (!lowered.assign(field)) return false;
        *out = match(lowered.view());
        if (count_ < Capacity) {
            Py_INCREF(field.object);
            keys_[count_] = field.object;
            values_[count_++] = *out;
        }
        return true;
    }

private:
    PyObject* keys_[Capacity];
    Value values_[Capacity];
    std::size_t count_ = 0;
};

// Classifies byte orders through `memo`; false with an exception set when lowering fails.
template <std::size_t Capacity>
bool classify_byte_order(const TextField& byte_order, NameMemo<ByteOrder, Capacity>& memo, ByteOrder* out) {
    return memo.find(byte_order, byte_order_named, out);
}

// What the encoding and byte_order names met in one call mean, by str object; `Encoding` is
// the builder's or the reader's table row.
template <class Encoding>
struct NameMemos {
    NameMemo<const Encoding*, 8> encodings;
    NameMemo<ByteOrder, 4> byte_orders;
};

// ValueError "Invalid byte_order '{byte_order}': must be 'big' or 'little'"; returns nullptr.
BITROVE_COLD PyObject* raise_invalid_byte_order(const TextField& byte_order);
// ValueError "Unsupported encoding type: {encoding}"; returns nullptr.
BITROVE_COLD PyObject* raise_unsupported_encoding(const TextField& encoding);

}  // namespace bitrove::recipe
