// Conversions between binary64 and the float formats of older machines: MIL-STD-1750A,
// IBM hexadecimal, DEC (VAX F, D and G) and TI TMS320C3x. One row per format names its two
// routines; the fault-code routines are the fast path, decode_float / encode_float wrap
// them into Results whose error texts are built out of line. Free of Python types.
//
// Patterns are right-aligned in a std::uint64_t; bits above the format's width are IGNORED
// by every decoder (a field read from a packet may be passed as is). Encoders return patterns
// below 2^bits.
//
// Decoding is exact wherever the value fits a binary64, and otherwise rounded to nearest,
// ties to even: IBM f64 (56-bit fraction), DEC D (56-bit significand) and the two lowest
// exponents of DEC G (values below 2^-1022 land among binary64 subnormals). Every pattern
// decodes, unnormalised ones included, except the DEC reserved operand (exponent 0, sign 1).
// A zero pattern decodes to +0.0; IBM keeps its sign bit on a zero fraction (-0.0).
//
// Encoding, for every format:
//   - NaN and infinities are refused (Fault::NotANumber, Fault::Infinite).
//   - The value is first rounded to the format's precision with an unbounded exponent:
//     nearest, ties to the even fraction (the fraction's last bit is 0). Precision is that
//     of the normalised fraction: 24 bits for 1750A f32 and DEC F, 40 for 1750A f48,
//     24/32 for TI f32/f40, 56 for DEC D, 53 for DEC G, and for IBM the bits of the fraction
//     from its leading 1 on (21 to 24, or 53 to 56).
//     1750A and TI (two's complement) represent the same magnitudes for both signs, so
//     negative values round like positive ones; only the range ends differ.
//   - If the rounded value is beyond the largest normalised value of its sign, the value is
//     refused (Fault::OutOfRange), so a value just below the largest that rounds past it is
//     refused too.
//   - If the rounded magnitude is below the smallest normalised magnitude of its sign, the
//     result is the format's zero (flush to zero, no error). For 1750A and TI the smallest
//     negative magnitude is one unit above the smallest positive one, e.g. -2^-129 gives
//     1750A zero although it is within half a unit of -(2^-129 + 2^-151).
//   - Both +0.0 and -0.0 encode as the format's zero: all bits 0, except TI whose zero is
//     exponent -128 (0x80000000, 0x8000000000); there is no negative zero pattern.
//   - Otherwise the result is the normalised pattern of the rounded value (1750A: bits 0
//     and 1 differ; IBM: first hex digit non-zero), so encode(decode(p)) == p for every
//     normalised pattern.
//
// Ranges (all inside binary64's):            smallest magnitude        largest magnitude
//   MIL-STD-1750A f32 / f48                   2^-129 (neg 2^-129+ulp)   2^127(1-2^-23 / -2^-39), neg 2^127
//   IBM f32 / f64                             16^-65 = 2^-260           16^63(1-2^-24 / -2^-56)
//   DEC F / D                                 2^-128                    2^127(1-2^-24 / -2^-56)
//   DEC G                                     2^-1024                   2^1023(1-2^-53)
//   TI f32 / f40                              2^-127 (neg + ulp)        2^128(1-2^-24 / -2^-32), neg 2^128
//
// VAX memory order: a VAX stores these values as 16-bit words, the word holding the sign
// first, each word low byte first. The logical pattern of F bytes b0 b1 b2 b3 in memory is
// b1 b0 b3 b2 read big-endian: read the field big-endian and swap the two bytes of each
// 16-bit word (vax_word_swap), or read it little-endian and reverse the order of the
// 16-bit words. D and G (8 bytes) follow the same rule over four words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/result.hpp"

namespace bitrove::float_formats {

enum class Format : std::uint8_t {
    MilStd1750a_F32, MilStd1750a_F48, Ibm_F32, Ibm_F64, Dec_F32, Dec_F64, Dec_G64, Ti_F32, Ti_F40,
};

// Why a conversion has no result; None on success.
enum class Fault : std::uint8_t { None, NotANumber, Infinite, OutOfRange, ReservedOperand };

struct Decoded {
    double value;
    Fault fault;  // None or ReservedOperand
};

struct Encoded {
    std::uint64_t pattern;
    Fault fault;  // None, NotANumber, Infinite or OutOfRange
};

using DecodeRoutine = Decoded (*)(std::uint64_t pattern) noexcept;
using EncodeRoutine = Encoded (*)(double value) noexcept;

// The routines, one pair per format (definitions in the family's .cpp).
Decoded decode_mil_std_1750a_f32(std::uint64_t pattern) noexcept;
Decoded decode_mil_std_1750a_f48(std::uint64_t pattern) noexcept;
Decoded decode_ibm_f32(std::uint64_t pattern) noexcept;
Decoded decode_ibm_f64(std::uint64_t pattern) noexcept;
Decoded decode_dec_f32(std::uint64_t pattern) noexcept;
Decoded decode_dec_f64(std::uint64_t pattern) noexcept;
Decoded decode_dec_g_f64(std::uint64_t pattern) noexcept;
Decoded decode_ti_f32(std::uint64_t pattern) noexcept;
Decoded decode_ti_f40(std::uint64_t pattern) noexcept;

Encoded encode_mil_std_1750a_f32(double value) noexcept;
Encoded encode_mil_std_1750a_f48(double value) noexcept;
Encoded encode_ibm_f32(double value) noexcept;
Encoded encode_ibm_f64(double value) noexcept;
Encoded encode_dec_f32(double value) noexcept;
Encoded encode_dec_f64(double value) noexcept;
Encoded encode_dec_g_f64(double value) noexcept;
Encoded encode_ti_f32(double value) noexcept;
Encoded encode_ti_f40(double value) noexcept;

struct FormatRow {
    Format format;
    std::uint32_t bits;
    std::string_view reader_name;   // "mil_std_1750a_f32"
    std::string_view builder_name;  // "mil_std_1750a": the builder's name, the width taken from bits
    std::string_view title;         // "MIL-STD-1750A f32", for messages
    DecodeRoutine decode;
    EncodeRoutine encode;
};

inline constexpr FormatRow kFormats[] = {
    {Format::MilStd1750a_F32, 32, "mil_std_1750a_f32", "mil_std_1750a", "MIL-STD-1750A f32",
     decode_mil_std_1750a_f32, encode_mil_std_1750a_f32},
    {Format::MilStd1750a_F48, 48, "mil_std_1750a_f48", "mil_std_1750a", "MIL-STD-1750A f48",
     decode_mil_std_1750a_f48, encode_mil_std_1750a_f48},
    {Format::Ibm_F32, 32, "ibm_f32", "ibm", "IBM f32", decode_ibm_f32, encode_ibm_f32},
    {Format::Ibm_F64, 64, "ibm_f64", "ibm", "IBM f64", decode_ibm_f64, encode_ibm_f64},
    {Format::Dec_F32, 32, "dec_f32", "dec", "DEC F f32", decode_dec_f32, encode_dec_f32},
    {Format::Dec_F64, 64, "dec_f64", "dec", "DEC D f64", decode_dec_f64, encode_dec_f64},
    {Format::Dec_G64, 64, "dec_g_f64", "dec_g", "DEC G f64", decode_dec_g_f64, encode_dec_g_f64},
    {Format::Ti_F32, 32, "ti_f32", "ti", "TI f32", decode_ti_f32, encode_ti_f32},
    {Format::Ti_F40, 40, "ti_f40", "ti", "TI f40", decode_ti_f40, encode_ti_f40},
};

inline constexpr std::size_t kFormatCount = sizeof kFormats / sizeof kFormats[0];

// format_row indexes the table by the enumerator.
static_assert([] {
    for (std::size_t i = 0; i < kFormatCount; ++i) {
        if (static_cast<std::size_t>(kFormats[i].format) != i) return false;
    }
    return true;
}());

constexpr const FormatRow& format_row(Format format) noexcept {
    return kFormats[static_cast<std::uint8_t>(format)];
}

// The row of a reader name ("ibm_f32"), or nullptr.
constexpr const FormatRow* find_reader_name(std::string_view name) noexcept {
    for (const FormatRow& row : kFormats) {
        if (row.reader_name == name) return &row;
    }
    return nullptr;
}

// The row of a builder name and width ("ibm", 32), or nullptr. "dec" with 64 is DEC D.
constexpr const FormatRow* find_builder_name(std::string_view name, std::uint32_t bits) noexcept {
    for (const FormatRow& row : kFormats) {
        if (row.builder_name == name && row.bits == bits) return &row;
    }
    return nullptr;
}

// The error of a failed decode / encode: a ValueError naming the format and the pattern or
// value. Cold; built out of line.
Error decode_error(Format format, std::uint64_t pattern, Fault fault);
Error encode_error(Format format, double value, Fault fault);

// The value of a pattern (bits above the width ignored); ValueError for the DEC reserved operand.
inline Result<double> decode_float(Format format, std::uint64_t pattern) {
    const Decoded decoded = format_row(format).decode(pattern);
    if (decoded.fault != Fault::None) return decode_error(format, pattern, decoded.fault);
    return decoded.value;
}

// The pattern of a value, rounded to nearest, ties to even (see the rules above).
inline Result<std::uint64_t> encode_float(Format format, double value) {
    const Encoded encoded = format_row(format).encode(value);
    if (encoded.fault != Fault::None) return encode_error(format, value, encoded.fault);
    return encoded.pattern;
}

// VAX memory order <-> logical pattern: swaps the two bytes of every 16-bit word of a field
// read big-endian. Its own inverse; works for 32- and 64-bit patterns alike.
constexpr std::uint64_t vax_word_swap(std::uint64_t pattern) noexcept {
    return ((pattern & 0x00FF00FF00FF00FFULL) << 8) | ((pattern >> 8) & 0x00FF00FF00FF00FFULL);
}

}  // namespace bitrove::float_formats
