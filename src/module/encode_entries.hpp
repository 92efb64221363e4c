// The encode functions' table entries: each is an adapter instantiated with its routine.
#pragma once

#include "core/bcd/encode.hpp"
#include "core/ieee754/encode.hpp"
#include "core/integer/encode.hpp"
#include "module/adapters.hpp"

namespace bitrove::encoder {

// Integer encoders share pattern_result, the unsigned counterpart of the decoders' integer_result,
// since a bit pattern has no sign of its own.
inline constexpr auto encode_sign_magnitude_entry = py::pattern_result<encode_sign_magnitude>;
inline constexpr auto encode_ones_complement_entry = py::pattern_result<encode_ones_complement>;
inline constexpr auto encode_twos_complement_entry = py::pattern_result<encode_twos_complement>;
inline constexpr auto encode_packed_bcd_entry = py::pattern_result<encode_packed_bcd>;
inline constexpr auto encode_unpacked_bcd_entry = py::pattern_result<encode_unpacked_bcd>;
// The half and single encoders take a float already rounded to binary32; the 64-bit one takes the
// double.
inline constexpr auto encode_ieee754_f16_entry = py::pattern_result<encode_ieee754_f16>;
inline constexpr auto encode_ieee754_f32_entry = py::pattern_result<encode_ieee754_f32>;
inline constexpr auto encode_ieee754_f64_entry = py::pattern_result<encode_ieee754_f64>;
// This routine yields an error instead of a pattern, and the adapter raises it.
inline constexpr auto encode_ieee754_f128_entry = py::pattern_result<encode_ieee754_f128>;
template <RefusedFormat F>
inline constexpr auto encode_refused_entry = py::refused_encoding<F>;
template <TextEncoding E>
inline constexpr auto encode_text_entry = py::encoded_text<E>;
// Takes the str object itself rather than its UTF-8 bytes, so that UTF-16 and UTF-32 can be
// written from the code points.
template <TextEncoding E>
inline constexpr auto encode_wide_text_entry = py::encoded_str<E>;

}  // namespace bitrove::encoder
