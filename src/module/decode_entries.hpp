// Python entries of the decode functions: converted arguments in, a Python object out
// (nullptr with an exception set on failure).
#pragma once

#include "core/names/refused_formats.hpp"
#include "core/text/text_encoding.hpp"
#include "core/text/decode.hpp"
#include "module/arguments.hpp"

namespace bitrove::decoder {

PyObject* decode_sign_magnitude_entry(const py::Arg* args);
PyObject* decode_ones_complement_entry(const py::Arg* args);
PyObject* decode_twos_complement_entry(const py::Arg* args);
PyObject* decode_packed_bcd_entry(const py::Arg* args);
PyObject* decode_unpacked_bcd_entry(const py::Arg* args);
PyObject* decode_ieee754_f16_entry(const py::Arg* args);
PyObject* decode_ieee754_f32_entry(const py::Arg* args);
PyObject* decode_ieee754_f64_entry(const py::Arg* args);
PyObject* decode_ieee754_f128_entry(const py::Arg* args);

// Raises the format's NotImplementedError; returns nullptr.
PyObject* refuse_decoding(RefusedFormat format);
template <RefusedFormat F>
PyObject* decode_refused_entry(const py::Arg*) { return refuse_decoding(F); }

// New str decoded strictly from `input` in `encoding`, or nullptr with its ValueError set.
PyObject* decode_text_object(TextEncoding encoding, ByteSpan input);
template <TextEncoding E>
PyObject* decode_text_entry(const py::Arg* args) { return decode_text_object(E, ByteSpan(args[0].bytes.data, args[0].bytes.size)); }

}  // namespace bitrove::decoder
