/*
 * Calls the core decode routines with arguments already converted from Python and wraps what they
 * give in a new Python int or float. Value, bits and the signed flag sit in slots 0, 1 and 2, and
 * the caller must have filled the Arg member that is read.
 */
#include "module/decode_entries.hpp"

#include "core/bcd/decode.hpp"
#include "core/ieee754/decode.hpp"
#include "core/integer/decode.hpp"
#include "module/errors.hpp"

namespace bitrove::decoder {

namespace {

// The error is tested before the value is read; raise_error sets the exception and gives the
// nullptr to return.
PyObject* value_object(const Result<std::int64_t>& value) {
    if (!value) return py::raise_error(value.error());
    return PyLong_FromLongLong(*value);
}

}  // namespace

PyObject* decode_sign_magnitude_entry(const py::Arg* args) {
    return PyLong_FromLongLong(decode_sign_magnitude(args[0].u64, args[1].u32));
}

PyObject* decode_ones_complement_entry(const py::Arg* args) {
    return PyLong_FromLongLong(decode_ones_complement(args[0].u64, args[1].u32));
}

PyObject* decode_twos_complement_entry(const py::Arg* args) {
    return PyLong_FromLongLong(decode_twos_complement(args[0].u64, args[1].u32));
}

PyObject* decode_packed_bcd_entry(const py::Arg* args) {
    return value_object(decode_packed_bcd(args[0].u64, args[1].u32, args[2].boolean));
}

PyObject* decode_unpacked_bcd_entry(const py::Arg* args) {
    return value_object(decode_unpacked_bcd(args[0].u64, args[1].u32, args[2].boolean));
}

PyObject* decode_ieee754_f16_entry(const py::Arg* args) { return PyFloat_FromDouble(decode_ieee754_f16(args[0].u64)); }
PyObject* decode_ieee754_f32_entry(const py::Arg* args) { return PyFloat_FromDouble(decode_ieee754_f32(args[0].u64)); }
PyObject* decode_ieee754_f64_entry(const py::Arg* args) { return PyFloat_FromDouble(decode_ieee754_f64(args[0].u64)); }
// Reads u128 because a binary128 pattern does not fit the u64 member that the narrower formats
// use.
PyObject* decode_ieee754_f128_entry(const py::Arg* args) {
    return PyFloat_FromDouble(decode_ieee754_f128(args[0].u128));
}

// Decodes nothing: the result is nullptr with the format's own decode message raised.
PyObject* refuse_decoding(RefusedFormat format) {
    return py::raise_error(not_implemented(std::string(refused_format(format).decode_message)));
}

}  // namespace bitrove::decoder
