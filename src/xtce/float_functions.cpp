// The plain float-format functions of bitrove_xtce: decode_X(pattern) -> float and
// encode_X(value) -> int for every row of the float-format table, X its reader name.
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "core/float_formats/float_formats.hpp"
#include "xtce/parts.hpp"

namespace bitrove::xtce {

namespace {

using float_formats::FormatRow;
using float_formats::kFormatCount;
using float_formats::kFormats;

// Raises `error` as a ValueError (every float-format error is one). Returns nullptr.
[[gnu::cold]] PyObject* raise_value_error(const Error& error) {
    PyErr_SetString(PyExc_ValueError, error.message.c_str());
    return nullptr;
}

[[gnu::cold]] PyObject* raise_argument_count(const char* prefix, const FormatRow& row, Py_ssize_t nargs) {
    PyErr_Format(PyExc_TypeError, "%s%s() takes exactly one argument (%zd given)", prefix,
                 std::string(row.reader_name).c_str(), nargs);
    return nullptr;
}

// TypeError for a pattern that is not an integer, ValueError for one outside 0 .. 2^bits - 1.
[[gnu::cold]] bool raise_bad_pattern(const FormatRow& row, PyObject* object) {
    const std::string title(row.title);
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "%s pattern must be an int, not '%s'", title.c_str(), Py_TYPE(object)->tp_name);
    } else if (PyErr_ExceptionMatches(PyExc_OverflowError) || !PyErr_Occurred()) {
        PyErr_Clear();
        PyErr_Format(PyExc_ValueError, "%s pattern must be in 0..2**%u-1, got %R", title.c_str(),
                     static_cast<unsigned>(row.bits), object);
    }
    return false;
}

// The pattern of an int or __index__ object in 0 .. 2^bits - 1; false with the error set.
bool to_pattern(const FormatRow& row, PyObject* object, std::uint64_t* out) {
    PyObject* index = PyLong_CheckExact(object) ? Py_NewRef(object) : PyNumber_Index(object);
    if (index == nullptr) return raise_bad_pattern(row, object);
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(index, &overflow);
    bool ok = !(value == -1 && PyErr_Occurred()) && overflow == 0 && value >= 0;
    std::uint64_t pattern = static_cast<std::uint64_t>(value);
    if (overflow > 0) {  // 2^63 and more: only 64-bit formats take some of them
        pattern = PyLong_AsUnsignedLongLong(index);
        ok = !(pattern == ~std::uint64_t{0} && PyErr_Occurred());
    }
    Py_DECREF(index);
    if (ok && row.bits < 64 && (pattern >> row.bits) != 0) ok = false;
    if (!ok) return raise_bad_pattern(row, object);
    *out = pattern;
    return true;
}

// A value for encoding: float, int, or anything with __float__ or __index__. Ints too large
// for a double are beyond every format's range (ValueError); other types are a TypeError.
bool to_value(const FormatRow& row, PyObject* object, double* out) {
    if (PyFloat_CheckExact(object)) {
        *out = PyFloat_AS_DOUBLE(object);
        return true;
    }
    const PyNumberMethods* number = Py_TYPE(object)->tp_as_number;
    if (number == nullptr || (number->nb_float == nullptr && number->nb_index == nullptr)) {
        PyErr_Format(PyExc_TypeError, "%s value must be a float or int, not '%s'", std::string(row.title).c_str(),
                     Py_TYPE(object)->tp_name);
        return false;
    }
    const double value = PyFloat_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred()) {
        if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_ValueError, "%R is beyond the %s range", object, std::string(row.title).c_str());
        }
        return false;
    }
    *out = value;
    return true;
}

template <std::size_t I>
PyObject* decode_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    constexpr const FormatRow& row = kFormats[I];
    if (nargs != 1) return raise_argument_count("decode_", row, nargs);
    std::uint64_t pattern = 0;  // set by to_pattern on success; zeroed so no path reads it unset
    if (!to_pattern(row, args[0], &pattern)) return nullptr;
    const float_formats::Decoded decoded = row.decode(pattern);
    if (decoded.fault != float_formats::Fault::None) {
        return raise_value_error(float_formats::decode_error(row.format, pattern, decoded.fault));
    }
    return PyFloat_FromDouble(decoded.value);
}

template <std::size_t I>
PyObject* encode_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    constexpr const FormatRow& row = kFormats[I];
    if (nargs != 1) return raise_argument_count("encode_", row, nargs);
    double value;
    if (!to_value(row, args[0], &value)) return nullptr;
    const float_formats::Encoded encoded = row.encode(value);
    if (encoded.fault != float_formats::Fault::None) {
        return raise_value_error(float_formats::encode_error(row.format, value, encoded.fault));
    }
    return PyLong_FromUnsignedLongLong(encoded.pattern);
}

// Names, docstrings and method rows of all functions, filled in place once and kept for the
// process (CPython keeps pointers into them).
struct Functions {
    std::array<std::string, 2 * kFormatCount> names;
    std::array<std::string, 2 * kFormatCount> docs;
    std::array<PyMethodDef, 2 * kFormatCount + 1> methods{};
};

PyCFunction as_function(PyObject* (*entry)(PyObject*, PyObject* const*, Py_ssize_t)) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry));
}

template <std::size_t... I>
void fill_functions(Functions& out, std::index_sequence<I...>) {
    constexpr std::array decoders = {decode_entry<I>...};
    constexpr std::array encoders = {encode_entry<I>...};
    for (std::size_t i = 0; i < kFormatCount; ++i) {
        const FormatRow& row = kFormats[i];
        const std::string name(row.reader_name), title(row.title), bits = std::to_string(row.bits);
        out.names[2 * i] = "decode_" + name;
        out.docs[2 * i] = "decode_" + name + "(pattern, /)\n--\n\nThe value of the " + title +
                          " bit pattern `pattern` (an int, 0 <= pattern < 2**" + bits +
                          "), exact or rounded to the nearest float.";
        out.names[2 * i + 1] = "encode_" + name;
        out.docs[2 * i + 1] = "encode_" + name + "(value, /)\n--\n\nThe " + title +
                              " bit pattern (an int) of `value` rounded to nearest, ties to even; zero below the "
                              "smallest normalised magnitude. ValueError for NaN, infinities and values beyond "
                              "the range.";
        out.methods[2 * i] = {out.names[2 * i].c_str(), as_function(decoders[i]), METH_FASTCALL, out.docs[2 * i].c_str()};
        out.methods[2 * i + 1] = {out.names[2 * i + 1].c_str(), as_function(encoders[i]), METH_FASTCALL,
                                  out.docs[2 * i + 1].c_str()};
    }
    out.methods[2 * kFormatCount] = {nullptr, nullptr, 0, nullptr};
}

}  // namespace

int add_float_functions(PyObject* module) {
    static Functions functions;
    static const bool filled = (fill_functions(functions, std::make_index_sequence<kFormatCount>{}), true);
    (void)filled;
    return PyModule_AddFunctions(module, functions.methods.data());
}

}  // namespace bitrove::xtce
