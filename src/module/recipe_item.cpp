#include "module/recipe_item.hpp"

#include <cstddef>

#include "common/message.hpp"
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

// The item's value for `key` (borrowed), looked up in the dict's own table so that a
// subclass's __getitem__ or __missing__ is not consulted. nullptr when absent; an exception
// is set only when the lookup itself failed (a key's __eq__ raising).
PyObject* lookup(PyObject* dict, Key key) { return PyDict_GetItemWithError(dict, key_objects[key]); }

// The value of a required key (borrowed), or nullptr with KeyError or the lookup's error set.
PyObject* required(PyObject* dict, Key key) {
    PyObject* value = lookup(dict, key);
    if (value == nullptr && !PyErr_Occurred()) PyErr_SetString(PyExc_KeyError, kMissingMessages[key]);
    return value;
}

// Reads a required str key into `out`, holding a reference; false with an exception set.
bool read_text(PyObject* dict, Key key, TextField* out) {
    PyObject* value = required(dict, key);
    if (value == nullptr || !py::to_str(value, &out->utf8)) return false;
    Py_INCREF(value);
    out->object = value;
    return true;
}

// Runs `convert` on a value that stays alive even if the conversion's Python code (an
// __index__ method) removes it from the item. Returns what `convert` returns.
template <class Convert>
bool convert_held(PyObject* value, Convert convert) {
    Py_INCREF(value);
    const bool ok = convert(value);
    Py_DECREF(value);
    return ok;
}

// Reads the required `bits` as an unsigned 32-bit integer; false with an exception set.
bool read_bits(PyObject* dict, std::uint32_t* out) {
    PyObject* value = required(dict, kBits);
    return value != nullptr && convert_held(value, [out](PyObject* v) { return py::to_u32(v, out); });
}

// Reads the required `reverse_bits` as a boolean; false with an exception set.
bool read_reverse_bits(PyObject* dict, bool* out) {
    PyObject* value = required(dict, kReverseBits);
    return value != nullptr && convert_held(value, [out](PyObject* v) { return py::to_bool(v, out); });
}

// Reads the optional `offset_bits` as an unsigned 64-bit integer (absent is no failure);
// false with an exception set.
bool read_offset(PyObject* dict, bool* has_offset, std::uint64_t* out) {
    PyObject* value = lookup(dict, kOffsetBits);
    *has_offset = value != nullptr;
    if (value == nullptr) return !PyErr_Occurred();
    return convert_held(value, [out](PyObject* v) { return py::to_u64(v, out); });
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

bool read_item(PyObject* element, bool with_value, RecipeItem* out) {
    if (!check_dict(element)) return false;
    Py_INCREF(element);
    out->dict = element;
    if (!read_text(element, kName, &out->name) || !read_text(element, kEncoding, &out->encoding) ||
        !read_bits(element, &out->bits) || !read_text(element, kByteOrder, &out->byte_order) ||
        !read_reverse_bits(element, &out->reverse_bits) ||
        !read_offset(element, &out->has_offset, &out->offset_bits)) {
        return false;
    }
    if (!with_value) return true;
    PyObject* value = lookup(element, kValue);
    if (value == nullptr) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_KeyError, "Recipe item '%U' missing required field: 'value'", out->name.object);
        }
        return false;
    }
    Py_INCREF(value);
    out->value = value;
    return true;
}

bool read_extent(PyObject* element, std::uint32_t* bits, bool* has_offset, std::uint64_t* offset_bits) {
    if (!check_dict(element)) return false;
    Py_INCREF(element);  // a conversion's Python code may drop the item from the recipe
    const bool ok = read_bits(element, bits) && read_offset(element, has_offset, offset_bits);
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
    const std::string_view text = field.utf8;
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

bool classify_byte_order(const TextField& byte_order, ByteOrder* out) {
    LoweredName lowered;
    if (!lowered.assign(byte_order)) return false;
    const std::string_view name = lowered.view();
    *out = name == "big" ? ByteOrder::Big : name == "little" ? ByteOrder::Little : ByteOrder::Invalid;
    return true;
}

PyObject* raise_invalid_byte_order(const TextField& byte_order) {
    return PyErr_Format(PyExc_ValueError, "Invalid byte_order '%U': must be 'big' or 'little'", byte_order.object);
}

PyObject* raise_unsupported_encoding(const TextField& encoding) {
    return PyErr_Format(PyExc_ValueError, "Unsupported encoding type: %U", encoding.object);
}

}  // namespace bitrove::recipe
