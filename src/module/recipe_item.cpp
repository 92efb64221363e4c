#include "module/recipe_item.hpp"

#include <cstddef>
#include <cstring>
#include <string_view>

#include "core/message.hpp"
#include "module/convert.hpp"
#include "module/errors.hpp"

namespace bitrove::recipe {

namespace {

enum Key : std::size_t { kName, kEncoding, kBits, kByteOrder, kReverseBits, kOffsetBits, kValue, kKeyCount };

constexpr const char* kKeyNames[kKeyCount] = {"name",         "encoding",    "bits", "byte_order",
                                              "reverse_bits", "offset_bits", "value"};

constexpr const char* kMissingMessages[kKeyCount] = {
    "Recipe missing required field: 'name'",
    "Recipe missing required field: 'encoding'",
    "Recipe missing required field: 'bits'",
    "Recipe missing required field: 'byte_order'",
    "Recipe missing required field: 'reverse_bits'",
    nullptr,  // offset_bits may be absent
    nullptr,  // the text for value names the item
};

// Created once and kept for the life of the process.
PyObject* key_objects[kKeyCount] = {};
// The unbound str.lower: called on the item's own object so that a subclass's lower() is not.
PyObject* str_lower = nullptr;

static_assert(ItemEntries::kKeys == kKeyCount);

// The keys of one item as the dict's own table holds them (a subclass's __getitem__ or
// __missing__ is never consulted). One pass over the entries fills every slot when all keys
// are exact str objects: such keys compare by value without running Python code, so the
// pass sees exactly what a lookup per key would (and costs less than two lookups). Once a
// conversion may have run Python code (an __index__ method that edits the item), the
// remaining keys are looked up afresh.
class ItemKeys {
public:
    ItemKeys(PyObject* dict, CallTrace& trace, const ItemEntries* known) : dict_(dict), trace_(trace) {
        if (known != nullptr && known->usable && !trace.python_may_have_run) {
            for (std::size_t i = 0; i < kKeyCount; ++i) slots_[i] = known->values[i];
            from_entries_ = true;
        } else {
            from_entries_ = take_entries();
            // A key that is not an exact str compares through its own __eq__ when its hash
            // matches the one looked up: the lookups below may run Python code.
            if (!from_entries_) trace.python_may_have_run = true;
        }
    }

    // The item's value for `key` (borrowed): nullptr when absent; an exception is set only
    // when the lookup itself failed (a key's __eq__ raising).
    PyObject* get(Key key) const {
        return from_entries_ ? slots_[key] : PyDict_GetItemWithError(dict_, key_objects[key]);
    }

    // Whether a get() that gave nullptr failed rather than found the key absent.
    bool lookup_failed() const noexcept { return !from_entries_ && PyErr_Occurred() != nullptr; }

    // Called before a conversion that may run Python code: later keys are looked up.
    void python_may_run() noexcept {
        from_entries_ = false;
        trace_.python_may_have_run = true;
    }

    // Keeps the entries as the pass found them, for a later read of the same item.
    void keep(ItemEntries* out) const noexcept {
        out->usable = from_entries_;
        if (from_entries_) std::memcpy(out->values, slots_, sizeof slots_);  // unset otherwise
    }

private:
    // Fills the slots from the entries; false (slots unset) when a key is not an exact str.
    bool take_entries() noexcept {
        // Locals rather than members: the calls below could otherwise be taken to change them.
        PyObject* slots[kKeyCount] = {};
        std::size_t next = 0;  // the key expected next
        Py_ssize_t position = 0;
        PyObject* key;
        PyObject* value;
        // As many steps as the dict has entries: the step that would find the end is saved.
        for (Py_ssize_t left = PyDict_GET_SIZE(dict_); left > 0 && PyDict_Next(dict_, &position, &key, &value); --left) {
            if (next < kKeyCount && key == key_objects[next]) {  // the usual order of the keys
                slots[next++] = value;
                continue;
            }
            if (!PyUnicode_CheckExact(key) || !py::is_ready_str(key)) return false;
            const std::size_t index = key_index(key, &next);
            if (index < kKeyCount) slots[index] = value;
        }
        std::memcpy(slots_, slots, sizeof slots);
        return true;
    }

    // The index of the recipe key equal to the exact str `key`, or kKeyCount. Items are
    // mostly written with their keys in one order, so the pass tries the key after the last
    // one found (`next`) before it asks here.
    static std::size_t key_index(PyObject* key, std::size_t* next) noexcept {
        for (std::size_t i = 0; i < kKeyCount; ++i) {
            if (key == key_objects[i]) {
                *next = i + 1;
                return i;
            }
        }
        // Not one of the interned objects: compare the text (the key names are ASCII).
        if (!PyUnicode_IS_ASCII(key)) return kKeyCount;
        const std::string_view text(static_cast<const char*>(PyUnicode_DATA(key)),
                                    static_cast<std::size_t>(PyUnicode_GET_LENGTH(key)));
        for (std::size_t i = 0; i < kKeyCount; ++i) {
            if (text == kKeyNames[i]) return i;
        }
        return kKeyCount;
    }

    PyObject* dict_;
    CallTrace& trace_;
    PyObject* slots_[kKeyCount];
    bool from_entries_;
};

// The value of a required key (borrowed), or nullptr with KeyError or the lookup's error set.
PyObject* required(const ItemKeys& keys, Key key) {
    PyObject* value = keys.get(key);
    if (value == nullptr && !keys.lookup_failed()) PyErr_SetString(PyExc_KeyError, kMissingMessages[key]);
    return value;
}

// Reads a required str key into `out`, holding a reference; false with an exception set.
// The str conversion runs no Python code.
bool read_text(const ItemKeys& keys, Key key, TextField* out) {
    PyObject* value = required(keys, key);
    std::string_view utf8;
    if (value == nullptr || !py::to_str(value, &utf8)) return false;
    Py_INCREF(value);
    out->object = value;
    out->utf8_data = utf8.data();
    out->utf8_size = utf8.size();
    return true;
}

// Runs `convert` on a value that stays alive even if the conversion's Python code (an
// __index__ method) removes it from the item; `plain` says that no Python code can run
// (an exact int, True or False). Returns what `convert` returns.
template <class Convert>
bool convert_held(ItemKeys& keys, PyObject* value, bool plain, Convert convert) {
    if (plain) return convert(value);
    keys.python_may_run();
    Py_INCREF(value);
    const bool ok = convert(value);
    Py_DECREF(value);
    return ok;
}

// Reads the required `bits` as an unsigned 32-bit integer; false with an exception set.
bool read_bits(ItemKeys& keys, std::uint32_t* out) {
    PyObject* value = required(keys, kBits);
    return value != nullptr &&
           convert_held(keys, value, PyLong_CheckExact(value), [out](PyObject* v) { return py::to_u32(v, out); });
}

// Reads the required `reverse_bits` as a boolean; false with an exception set.
bool read_reverse_bits(ItemKeys& keys, bool* out) {
    PyObject* value = required(keys, kReverseBits);
    return value != nullptr && convert_held(keys, value, value == Py_True || value == Py_False,
                                            [out](PyObject* v) { return py::to_bool(v, out); });
}

// Reads the optional `offset_bits` as an unsigned 64-bit integer (absent is no failure);
// false with an exception set.
bool read_offset(ItemKeys& keys, bool* has_offset, std::uint64_t* out) {
    PyObject* value = keys.get(kOffsetBits);
    *has_offset = value != nullptr;
    if (value == nullptr) return !keys.lookup_failed();
    return convert_held(keys, value, PyLong_CheckExact(value), [out](PyObject* v) { return py::to_u64(v, out); });
}

// True for a dict or subclass; false with the cast TypeError ('dict') set otherwise.
bool check_dict(PyObject* element) { return PyDict_Check(element) || py::set_cast_error(element, "dict"); }

enum class Letters : std::uint8_t { LowerAscii, Ascii, NonAscii };

// Whether `text` is ASCII, and if so whether it has upper-case letters to lower.
Letters classify_letters(std::string_view text) noexcept {
    Letters letters = Letters::LowerAscii;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return Letters::NonAscii;
        if (c >= 'A' && c <= 'Z') letters = Letters::Ascii;
    }
    return letters;
}

}  // namespace

RecipeItem::~RecipeItem() {
    Py_XDECREF(dict);
    Py_XDECREF(name.object);
    Py_XDECREF(encoding.object);
    Py_XDECREF(byte_order.object);
    Py_XDECREF(value);
}

bool init_recipe_keys() {
    if (str_lower != nullptr) return true;
    for (std::size_t i = 0; i < kKeyCount; ++i) {
        if (key_objects[i] != nullptr) continue;
        key_objects[i] = PyUnicode_InternFromString(kKeyNames[i]);
        if (key_objects[i] == nullptr) return false;
    }
    str_lower = PyObject_GetAttrString(reinterpret_cast<PyObject*>(&PyUnicode_Type), "lower");
    return str_lower != nullptr;
}

bool read_item(PyObject* element, bool with_value, RecipeItem* out, CallTrace& trace, const ItemEntries* known) {
    if (!check_dict(element)) return false;
    Py_INCREF(element);
    out->dict = element;
    ItemKeys keys(element, trace, known);
    if (!read_text(keys, kName, &out->name) || !read_text(keys, kEncoding, &out->encoding) ||
        !read_bits(keys, &out->bits) || !read_text(keys, kByteOrder, &out->byte_order) ||
        !read_reverse_bits(keys, &out->reverse_bits) || !read_offset(keys, &out->has_offset, &out->offset_bits)) {
        return false;
    }
    if (!with_value) return true;
    PyObject* value = keys.get(kValue);
    if (value == nullptr) {
        if (!keys.lookup_failed()) {
            PyErr_Format(PyExc_KeyError, "Recipe item '%U' missing required field: 'value'", out->name.object);
        }
        return false;
    }
    Py_INCREF(value);
    out->value = value;
    return true;
}

bool read_extent(PyObject* element, std::uint32_t* bits, bool* has_offset, std::uint64_t* offset_bits,
                 CallTrace& trace, ItemEntries* keep) {
    if (!check_dict(element)) return false;
    Py_INCREF(element);  // a conversion's Python code may drop the item from the recipe
    ItemKeys keys(element, trace, nullptr);
    if (keep != nullptr) keys.keep(keep);
    const bool ok = read_bits(keys, bits) && read_offset(keys, has_offset, offset_bits);
    Py_DECREF(element);
    return ok;
}

bool field_end(std::uint64_t start, std::uint32_t bits, std::uint64_t* end) {
    if (!__builtin_add_overflow(start, std::uint64_t{bits}, end)) return true;
    py::raise_error(value_error(message::concat({"Field of ", message::decimal(bits), " bits at bit ",
                                                 message::decimal(start),
                                                 " ends beyond the last bit position 18446744073709551615"})));
    return false;
}

bool LoweredName::assign(const TextField& field) {
    const std::string_view text = field.utf8();
    const Letters letters = classify_letters(text);
    if (letters != Letters::NonAscii) {
        // Already lower case, or too long to match anything: used as it is.
        if (letters == Letters::LowerAscii || text.size() > kMaxLength) {
            view_ = text;
            return true;
        }
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            buffer_[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        view_ = std::string_view(buffer_, text.size());
        return true;
    }
    owned_ = PyObject_CallOneArg(str_lower, field.object);
    if (owned_ == nullptr) return false;
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(owned_, &size);
    if (data == nullptr) return false;
    view_ = std::string_view(data, static_cast<std::size_t>(size));
    return true;
}

PyObject* raise_invalid_byte_order(const TextField& byte_order) {
    return PyErr_Format(PyExc_ValueError, "Invalid byte_order '%U': must be 'big' or 'little'", byte_order.object);
}

PyObject* raise_unsupported_encoding(const TextField& encoding) {
    return PyErr_Format(PyExc_ValueError, "Unsupported encoding type: %U", encoding.object);
}

}  // namespace bitrove::recipe
