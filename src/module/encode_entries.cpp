/*
 * Calls the core encode routines with converted arguments and returns the bit pattern as a Python
 * int. The value arrives signed or as a float, but the pattern is unsigned, so in two's complement
 * -1 over 8 bits comes back as 255. Integer and BCD routines can fail and go through
 * pattern_object.
 */
#include "module/encode_entries.hpp"

#include "core/bcd/encode.hpp"
#include "core/ieee754/encode.hpp"
#include "core/integer/encode.hpp"
#include "module/errors.hpp"

namespace bitrove::encoder {

namespace {

// Raises a failed Result's error; otherwise the unsigned constructor keeps patterns with bit 63
// set positive.
PyObject* pattern_object(const Result<std::uint64_t>& pattern) {
    if (!pattern) return py::raise_error(pattern.error());
    return PyLong_FromUnsignedLongLong(*pattern);
}

}  // namespace

PyObject* encode_sign_magnitude_entry(const py::Arg* args) {
    return pattern_object(encode_sign_magnitude(args[0].i64, args[1].u32));
}

PyObject* encode_ones_complement_entry(const py::Arg* args) {
    return pattern_object(encode_ones_complement(args[0].i64, args[1].u32));
}

PyObject* encode_twos_complement_entry(const py::Arg* args) {
    return pattern_object(encode_twos_complement(args[0].i64, args[1].u32));
}

PyObject* encode_packed_bcd_entry(const py::Arg* args) {
    return pattern_object(encode_packed_bcd(args[0].i64, args[1].u32, args[2].boolean));
}

PyObject* encode_unpacked_bcd_entry(const py::Arg* args) {
    return pattern_object(encode_unpacked_bcd(args[0].i64, args[1].u32, args[2].boolean));
}

// Takes f32, so a Python float has been rounded to binary32 before this encoder sees it.
PyObject* encode_ieee754_f16_entry(const py::Arg* args) {
    return PyLong_FromUnsignedLongLong(encode_ieee754_f16(args[0].f32));
}

PyObject* encode_ieee754_f32_entry(const py::Arg* args) {
    return PyLong_FromUnsignedLongLong(encode_ieee754_f32(args[0].f32));
}

PyObject* encode_ieee754_f64_entry(const py::Arg* args) {
    return PyLong_FromUnsignedLongLong(encode_ieee754_f64(args[0].f64));
}

// The routine's result goes straight to raise_error, so this entry raises for every value.
PyObject* encode_ieee754_f128_entry(const py::Arg* args) {
    return py::raise_error(encode_ieee754_f128(args[0].f64));
}

PyObject* refuse_encoding(RefusedFormat format) {
    return py::raise_error(not_implemented(std::string(refused_format(format).encode_message)));
}

}  // namespace bitrove::encoder
