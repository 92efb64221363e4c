// Python entries of the encode functions: converted arguments in, a Python object out
// (nullptr with an exception set on failure).
#pragma once

#include "core/names/refused_formats.hpp"
#include "core/text/text_encoding.hpp"
#include "module/arguments.hpp"

namespace bitrove::encoder {

PyObject* encode_sign_magnitude_entry(const py::Arg* args);
PyObject* encode_ones_complement_entry(const py::Arg* args);
PyObject* encode_twos_complement_entry(const py::Arg* args);
PyObject* encode_packed_bcd_entry(const py::Arg* args);
PyObject* encode_unpacked_bcd_entry(const py::Arg* args);
PyObject* encode_ieee754_f16_entry(const py::Arg* args);
PyObject* encode_ieee754_f32_entry(const py::Arg* args);
PyObject* encode_ieee754_f64_entry(const py::Arg* args);
PyObject* encode_ieee754_f128_entry(const py::Arg* args);

// Raises the format's NotImplementedError; returns nullptr.
PyObject* refuse_encoding(RefusedFormat format);
template <RefusedFormat F>
PyObject* encode_refused_entry(const py::Arg*) { return refuse_encoding(F); }

// New bytes object holding `text` in `encoding`, or nullptr with the encoding's error set.
PyObject* encode_text_object(TextEncoding encoding, const char* text, std::size_t size);
template <TextEncoding E>
PyObject* encode_text_entry(const py::Arg* args) { return encode_text_object(E, args[0].str.data, args[0].str.size); }

// New bytes object holding the str `str` in a UTF-16 or UTF-32 `encoding`, read from the
// str's own code points; nullptr with the interpreter's UnicodeEncodeError for a surrogate.
PyObject* encode_wide_text_object(TextEncoding encoding, PyObject* str);
template <TextEncoding E>
PyObject* encode_wide_text_entry(const py::Arg* args) { return encode_wide_text_object(E, args[0].object); }

}  // namespace bitrove::encoder
