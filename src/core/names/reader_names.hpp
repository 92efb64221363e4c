// The packet reader's encoding names (after lower-casing) and what each one means, as
// data. The reader's names differ from the builder's: its float names carry the width.
// Pure C++.
#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>

#include "core/names/name_index.hpp"
#include "core/names/refused_formats.hpp"
#include "core/text/text_encoding.hpp"

namespace bitrove::decoder {

// The kind of encoding a reader name selects, with the float width already part of it. The order
// differs from the builder's BuildFamily, so values must not be cast between the two: 4 is
// UnpackedBcd here and PackedBcd there.
enum class ReadFamily : std::uint8_t {
    Unsigned,
    SignMagnitude,
    OnesComplement,
    TwosComplement,
    UnpackedBcd,
    PackedBcd,
    Ieee754F16,
    Ieee754F32,
    Ieee754F64,
    Ieee754F128,
    Refused,
    Text,
};

// One accepted spelling and its meaning. The family has to be looked at first, because the members
// after it are filled with defaults where they do not apply. The helpers below set members by
// position, so their order matters.
struct ReaderEncoding {
    std::string_view name;
    ReadFamily family;
    bool is_signed = false;                              // BCD: the signed form
    TextEncoding text = TextEncoding::Utf8;              // Text: which one
    // The default is a real format, not a mark for "none": a row for "unsigned" also holds Ti_F32
    // here. Read this member only when the family is Refused.
    RefusedFormat refused = RefusedFormat::Ti_F32;       // Refused: which format
};

namespace names {
using F = ReadFamily;
constexpr ReaderEncoding family(std::string_view name, F f) { return {name, f}; }
constexpr ReaderEncoding bcd(std::string_view name, F f, bool is_signed) { return {name, f, is_signed}; }
constexpr ReaderEncoding text(std::string_view name, TextEncoding t) { return {name, F::Text, false, t}; }
// Stores a single format by value, since a reader name such as "ti_f40" already fixes the width.
// The builder's rows point to a whole family instead, because its name "ti" leaves the width open.
constexpr ReaderEncoding refused(std::string_view name, RefusedFormat r) {
    return {name, F::Refused, false, TextEncoding::Utf8, r};
}
}  // namespace names

// Names match exactly, so a spelling the builder accepts may be unknown here and the other way
// round: "ones-complement" is a builder name only, "latin1" a reader name only. Refused formats
// are listed with underscores throughout or hyphens throughout; a mix such as "ti_f32" with
// "ieee754-1985_f32" style separators is not covered.
inline constexpr ReaderEncoding kReaderEncodings[] = {
    names::family("unsigned", ReadFamily::Unsigned),
    names::family("signmagnitude", ReadFamily::SignMagnitude),
    names::family("sign_magnitude", ReadFamily::SignMagnitude),
    names::family("onescomplement", ReadFamily::OnesComplement),
    names::family("ones_complement", ReadFamily::OnesComplement),
    names::family("twoscomplement", ReadFamily::TwosComplement),
    names::family("twos_complement", ReadFamily::TwosComplement),
    names::bcd("bcd", ReadFamily::UnpackedBcd, false),
    names::bcd("bcd_signed", ReadFamily::UnpackedBcd, true),
    names::bcd("bcd-signed", ReadFamily::UnpackedBcd, true),
    names::bcd("packed_bcd", ReadFamily::PackedBcd, false),
    names::bcd("packed-bcd", ReadFamily::PackedBcd, false),
    names::bcd("packed_bcd_signed", ReadFamily::PackedBcd, true),
    names::bcd("packed-bcd-signed", ReadFamily::PackedBcd, true),
    names::family("ieee754_f16", ReadFamily::Ieee754F16),
    names::family("ieee754-f16", ReadFamily::Ieee754F16),
    names::family("ieee754_f32", ReadFamily::Ieee754F32),
    names::family("ieee754-f32", ReadFamily::Ieee754F32),
    names::family("ieee754_f64", ReadFamily::Ieee754F64),
    names::family("ieee754-f64", ReadFamily::Ieee754F64),
    names::family("ieee754_f128", ReadFamily::Ieee754F128),
    names::family("ieee754-f128", ReadFamily::Ieee754F128),
    names::refused("ieee754_1985_f32", RefusedFormat::Ieee754_1985_F32),
    names::refused("ieee754-1985-f32", RefusedFormat::Ieee754_1985_F32),
    names::refused("ieee754_1985_f64", RefusedFormat::Ieee754_1985_F64),
    names::refused("ieee754-1985-f64", RefusedFormat::Ieee754_1985_F64),
    names::refused("ieee754_1985_f80", RefusedFormat::Ieee754_1985_F80),
    names::refused("ieee754-1985-f80", RefusedFormat::Ieee754_1985_F80),
    names::refused("mil_std_1750a_f32", RefusedFormat::MilStd1750a_F32),
    names::refused("mil-std-1750a-f32", RefusedFormat::MilStd1750a_F32),
    names::refused("mil_std_1750a_f48", RefusedFormat::MilStd1750a_F48),
    names::refused("mil-std-1750a-f48", RefusedFormat::MilStd1750a_F48),
    names::refused("ti_f32", RefusedFormat::Ti_F32),
    names::refused("ti-f32", RefusedFormat::Ti_F32),
    names::refused("ti_f40", RefusedFormat::Ti_F40),
    names::refused("ti-f40", RefusedFormat::Ti_F40),
    names::refused("dec_f32", RefusedFormat::Dec_F32),
    names::refused("dec-f32", RefusedFormat::Dec_F32),
    names::refused("dec_f64", RefusedFormat::Dec_F64),
    names::refused("dec-f64", RefusedFormat::Dec_F64),
    names::refused("ibm_f32", RefusedFormat::Ibm_F32),
    names::refused("ibm-f32", RefusedFormat::Ibm_F32),
    names::refused("ibm_f64", RefusedFormat::Ibm_F64),
    names::refused("ibm-f64", RefusedFormat::Ibm_F64),
    names::text("utf8", TextEncoding::Utf8),
    names::text("utf-8", TextEncoding::Utf8),
    names::text("utf16", TextEncoding::Utf16),
    names::text("utf-16", TextEncoding::Utf16),
    names::text("utf32", TextEncoding::Utf32),
    names::text("utf-32", TextEncoding::Utf32),
    names::text("utf16le", TextEncoding::Utf16Le),
    names::text("utf-16le", TextEncoding::Utf16Le),
    names::text("utf16be", TextEncoding::Utf16Be),
    names::text("utf-16be", TextEncoding::Utf16Be),
    names::text("utf32le", TextEncoding::Utf32Le),
    names::text("utf-32le", TextEncoding::Utf32Le),
    names::text("utf32be", TextEncoding::Utf32Be),
    names::text("utf-32be", TextEncoding::Utf32Be),
    names::text("us_ascii", TextEncoding::UsAscii),
    names::text("us-ascii", TextEncoding::UsAscii),
    names::text("latin1", TextEncoding::Iso8859_1),
    names::text("iso_8859_1", TextEncoding::Iso8859_1),
    names::text("iso-8859-1", TextEncoding::Iso8859_1),
    names::text("windows_1252", TextEncoding::Windows1252),
    names::text("windows-1252", TextEncoding::Windows1252),
};
// Changes together with the table. The builder's table has the same number of rows but different
// names, and either can grow without the other.
static_assert(std::size(kReaderEncodings) == 65);

// The row named `lowered` (an already lower-cased name), or nullptr.
inline constexpr NameIndex kReaderEncodingIndex(kReaderEncodings);
// Evaluated at compile time: a repeated name, or a cluster of collisions that makes a search visit
// more than six slots, stops the build. "ieee754_f32" and "ieee754-f32" share a hash, as they
// differ only in a byte it does not read, so the second sits in a later slot than the first.
static_assert(kReaderEncodingIndex.finds_every_row() && kReaderEncodingIndex.longest_probe() <= 6);

// Returns nullptr for a name without a row, which includes "ieee754" with no width. A refused
// format is still found, so a non-null result does not mean that the field can be converted; the
// row's family tells.
constexpr const ReaderEncoding* find_reader_encoding(std::string_view lowered) noexcept {
    return kReaderEncodingIndex.find(lowered);
}

}  // namespace bitrove::decoder
