// The conversion kinds: how Python values become native values. Each function returns
// true on success; on failure it returns false with a Python exception set (the
// interpreter's own for integers and floats, the cast TypeError otherwise). No prefix is
// added here: argument parsing adds "argument '...': " to TypeErrors, recipes add nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/bits.hpp"
#include "core/cold.hpp"
#include "module/python.hpp"

namespace bitrove::py {

// Sets TypeError "'{type}' object cannot be cast as '{target}'" for `object`; returns false.
BITROVE_COLD bool set_cast_error(PyObject* object, const char* target);
// New reference to the qualified name of `type` ("int", "Outer.Inner"), or nullptr with an error.
PyObject* qualified_type_name(PyTypeObject* type);

bool to_u64_slow(PyObject* object, std::uint64_t* out);
bool to_f64_slow(PyObject* object, double* out);
bool to_bool_slow(PyObject* object, bool* out);

// The value of an int (or subclass) of at most one internal digit, read in place: what
// PyLong_AsLong gives, without the call. False for larger ints.
inline bool small_int_value(PyObject* object, std::int64_t* out) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    auto* number = reinterpret_cast<PyLongObject*>(object);
    if (!PyUnstable_Long_IsCompact(number)) return false;
    *out = static_cast<std::int64_t>(PyUnstable_Long_CompactValue(number));
    return true;
#else
    const Py_ssize_t size = Py_SIZE(object);
    if (size < -1 || size > 1) return false;
    const auto digit = size == 0 ? std::int64_t{0}
                                 : static_cast<std::int64_t>(reinterpret_cast<PyLongObject*>(object)->ob_digit[0]);
    *out = size < 0 ? -digit : digit;
    return true;
#endif
}

// Signed 64-bit: int or __index__ object; the interpreter's TypeError / OverflowError, as
// PyLong_AsLong words them ("Python int too large to convert to C long").
inline bool to_i64(PyObject* object, std::int64_t* out) {
    if (PyLong_Check(object) && small_int_value(object, out)) return true;
    long long value;
    if constexpr (sizeof(long) == sizeof(std::int64_t)) {
        value = PyLong_AsLong(object);
    } else {  // a 32-bit C long
        value = PyLong_AsLongLong(object);
    }
    if (value == -1 && PyErr_Occurred()) return false;
    *out = value;
    return true;
}

// Unsigned 32-bit: read as signed 64-bit, then OverflowError
// "out of range integral type conversion attempted" outside 0..4294967295.
inline bool to_u32(PyObject* object, std::uint32_t* out) {
    std::int64_t value;
    if (!to_i64(object, &value)) return false;
    if (value < 0 || value > 0xFFFFFFFF) {
        PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
        return false;
    }
    *out = static_cast<std::uint32_t>(value);
    return true;
}

// Unsigned 64-bit: int or __index__ object from 0 to 2^64 - 1; the interpreter's errors.
inline bool to_u64(PyObject* object, std::uint64_t* out) {
    if (PyLong_CheckExact(object)) {
        if (std::int64_t small; small_int_value(object, &small) && small >= 0) {
            *out = static_cast<std::uint64_t>(small);
            return true;
        }
        const unsigned long long value = PyLong_AsUnsignedLongLong(object);
        if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
        *out = value;
        return true;
    }
    return to_u64_slow(object, out);
}

// Unsigned 128-bit: int or __index__ object from 0 to 2^128 - 1; the interpreter's errors.
bool to_u128(PyObject* object, bits::uint128* out);

// Double precision: whatever the interpreter's float conversion takes.
inline bool to_f64(PyObject* object, double* out) {
    if (PyFloat_CheckExact(object)) {
        *out = PyFloat_AS_DOUBLE(object);
        return true;
    }
    return to_f64_slow(object, out);
}

// Single precision: as double, then rounded to the nearest binary32 (ties to even).
bool to_f32(PyObject* object, float* out);

// Boolean: exactly True or False, or a NumPy bool scalar; else the cast TypeError ('bool').
inline bool to_bool(PyObject* object, bool* out) {
    if (object == Py_True || object == Py_False) {
        *out = object == Py_True;
        return true;
    }
    return to_bool_slow(object, out);
}

// Whether the str `object` has its canonical representation (always so from Python 3.12 on),
// so that PyUnicode_KIND and PyUnicode_DATA may be read.
inline bool is_ready_str(PyObject* object) noexcept {
#if PY_VERSION_HEX < 0x030C0000
    return PyUnicode_IS_READY(object);
#else
    (void)object;
    return true;
#endif
}

// str (or subclass) as its UTF-8 bytes, valid while `object` lives; the cast TypeError
// ('str') for anything else, the interpreter's UnicodeEncodeError for a lone surrogate.
// A compact ASCII str is its own UTF-8: read in place without a call.
inline bool to_str(PyObject* object, std::string_view* out) {
    if (!PyUnicode_Check(object)) return set_cast_error(object, "str");
    if (is_ready_str(object) && PyUnicode_IS_COMPACT_ASCII(object)) {
        *out = std::string_view(static_cast<const char*>(PyUnicode_DATA(object)),
                                static_cast<std::size_t>(PyUnicode_GET_LENGTH(object)));
        return true;
    }
    Py_ssize_t size;
    const char* data = PyUnicode_AsUTF8AndSize(object, &size);
    if (data == nullptr) return false;
    *out = std::string_view(data, static_cast<std::size_t>(size));
    return true;
}

// bytes (or subclass), read in place; the cast TypeError ('bytes') for anything else.
inline bool to_bytes(PyObject* object, std::span<const std::uint8_t>* out) {
    if (!PyBytes_Check(object)) return set_cast_error(object, "bytes");
    *out = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(object)),
                                         static_cast<std::size_t>(PyBytes_GET_SIZE(object)));
    return true;
}

// The text of the TypeError for a str given where a sequence of items or bytes is wanted.
inline constexpr const char* kStrIsNotASequence =
    "a str is not taken as a sequence of recipe items or bytes";

// Checks that `object` may be taken as a sequence (not a str); sets the TypeError otherwise.
bool check_sequence(PyObject* object);

// New reference to a list or tuple of the elements a checked sequence holds now, iterated
// once and owned by the caller alone (a list argument is copied, so that changes to it during
// the call are not seen); errors raised while iterating pass through unchanged.
PyObject* sequence_items(PyObject* object);

}  // namespace bitrove::py
