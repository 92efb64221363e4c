// The decode functions' table entries: each is an adapter instantiated with its routine.
#pragma once

#include "core/bcd/decode.hpp"
#include "core/ieee754/decode.hpp"
#include "core/integer/decode.hpp"
#include "module/adapters.hpp"

namespace bitrove::decoder {

using py::decode_text_object;

// The routine is a template argument, so each entry is bound to it at compile time and the table
// needs no separate wrapper function.
inline constexpr auto decode_sign_magnitude_entry = py::integer_result<decode_sign_magnitude>;
inline constexpr auto decode_ones_complement_entry = py::integer_result<decode_ones_complement>;
inline constexpr auto decode_twos_complement_entry = py::integer_result<decode_twos_complement>;
// The BCD routines take a third argument, signed, and can fail; the same adapter serves them.
inline constexpr auto decode_packed_bcd_entry = py::integer_result<decode_packed_bcd>;
inline constexpr auto decode_unpacked_bcd_entry = py::integer_result<decode_unpacked_bcd>;
// Takes the bit pattern as an integer and gives a Python float.
inline constexpr auto decode_ieee754_f16_entry = py::float_result<decode_ieee754_f16>;
inline constexpr auto decode_ieee754_f32_entry = py::float_result<decode_ieee754_f32>;
inline constexpr auto decode_ieee754_f64_entry = py::float_result<decode_ieee754_f64>;
inline constexpr auto decode_ieee754_f128_entry = py::float_result<decode_ieee754_f128>;
// The format is fixed per instantiation, so no format is passed at run time.
template <RefusedFormat F>
inline constexpr auto decode_refused_entry = py::refused_decoding<F>;
template <TextEncoding E>
inline constexpr auto decode_text_entry = py::decoded_text<E>;

}  // namespace bitrove::decoder
