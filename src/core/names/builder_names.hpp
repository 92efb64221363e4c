// The packet builder's encoding names (after lower-casing) and what each one means, as
// data. Pure C++.
#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>

#include "core/names/name_index.hpp"
#include "core/names/refused_formats.hpp"
#include "core/text/text_encoding.hpp"

namespace bitrove::encoder {

// The kind of encoding a name selects. It also tells which further member of a BuilderEncoding row
// carries meaning: is_signed for the two BCD kinds, text for Text, refused for RefusedFloat. In
// other rows those members just hold their defaults.
enum class BuildFamily : std::uint8_t {
    Unsigned,
    TwosComplement,
    OnesComplement,
    SignMagnitude,
    PackedBcd,
    UnpackedBcd,
    Ieee754,
    RefusedFloat,
    Text,
    Binary,
};

// The float families that are named but refused, by width.
struct RefusedFloatFamily {
    // With a width of 16, the TI pieces around the number read "Unsupported TI float bit width: 16
    // (supported: 32, 40)".
    std::string_view width_message;  // followed by the width and `supported`
    std::string_view supported;
    // Only the first `count` elements mean anything. A family with two formats leaves the third
    // zero-initialized, and zero is a real enumerator, Ieee754_1985_F32, so a loop has to stop at
    // `count` and cannot look for an end mark.
    RefusedFormat formats[3];
    std::uint8_t count;
};

// The widths in the text are written by hand and have to agree with the `bits` of the listed
// formats in kRefusedFormats, here 32 and 40. A new format changes the text, the list and the
// count together.
inline constexpr RefusedFloatFamily kTiFloat = {
    "Unsupported TI float bit width: ", " (supported: 32, 40)", {RefusedFormat::Ti_F32, RefusedFormat::Ti_F40}, 2};
inline constexpr RefusedFloatFamily kDecFloat = {
    "Unsupported DEC float bit width: ", " (supported: 32, 64)", {RefusedFormat::Dec_F32, RefusedFormat::Dec_F64}, 2};
inline constexpr RefusedFloatFamily kIbmFloat = {
    "Unsupported IBM float bit width: ", " (supported: 32, 64)", {RefusedFormat::Ibm_F32, RefusedFormat::Ibm_F64}, 2};
inline constexpr RefusedFloatFamily kMilStd1750aFloat = {
    "Unsupported MIL-STD-1750A bit width: ", " (supported: 32, 48)",
    {RefusedFormat::MilStd1750a_F32, RefusedFormat::MilStd1750a_F48}, 2};
// This family fills all three elements of `formats`; a fourth format would need a longer array.
inline constexpr RefusedFloatFamily kIeee754_1985Float = {
    "Unsupported IEEE 754-1985 bit width: ", " (supported: 32, 64, 80)",
    {RefusedFormat::Ieee754_1985_F32, RefusedFormat::Ieee754_1985_F64, RefusedFormat::Ieee754_1985_F80}, 3};

// One accepted spelling and its meaning. The helpers below fill this aggregate by position, so
// moving or inserting a member means changing their braces too.
struct BuilderEncoding {
    std::string_view name;
    BuildFamily family;
    bool is_signed = false;                       // BCD: the signed form
    TextEncoding text = TextEncoding::Utf8;       // Text: which one
    // Points at one of the family constants above, which live as long as the program; nullptr in
    // rows of any other kind.
    const RefusedFloatFamily* refused = nullptr;  // RefusedFloat: which family
};

namespace names {
using F = BuildFamily;
using T = TextEncoding;
constexpr BuilderEncoding family(std::string_view name, F f) { return {name, f}; }
constexpr BuilderEncoding bcd(std::string_view name, F f, bool is_signed) { return {name, f, is_signed}; }
constexpr BuilderEncoding text(std::string_view name, T t) { return {name, F::Text, false, t}; }
// Keeps the address of `r`, so the argument has to be an object with static storage, as the family
// constants are. A temporary would not be accepted in the constexpr table.
constexpr BuilderEncoding refused(std::string_view name, const RefusedFloatFamily& r) {
    return {name, F::RefusedFloat, false, T::Utf8, &r};
}
}  // namespace names

// Names match exactly, so each accepted spelling needs its own row: "mil_std-1750a" is listed and
// found, "mil-std_1750a" is not. Plain "bcd" means the unpacked form; the packed one has to be
// asked for by name.
inline constexpr BuilderEncoding kBuilderEncodings[] = {
    names::family("unsigned", BuildFamily::Unsigned),
    names::family("twos_complement", BuildFamily::TwosComplement),
    names::family("twos-complement", BuildFamily::TwosComplement),
    names::family("twoscomplement", BuildFamily::TwosComplement),
    names::family("ones_complement", BuildFamily::OnesComplement),
    names::family("ones-complement", BuildFamily::OnesComplement),
    names::family("onescomplement", BuildFamily::OnesComplement),
    names::family("sign_magnitude", BuildFamily::SignMagnitude),
    names::family("sign-magnitude", BuildFamily::SignMagnitude),
    names::family("signmagnitude", BuildFamily::SignMagnitude),
    names::bcd("packed_bcd", BuildFamily::PackedBcd, false),
    names::bcd("packed-bcd", BuildFamily::PackedBcd, false),
    names::bcd("packedbcd", BuildFamily::PackedBcd, false),
    names::bcd("packed_bcd_signed", BuildFamily::PackedBcd, true),
    names::bcd("packed-bcd-signed", BuildFamily::PackedBcd, true),
    names::bcd("packedbcdsigned", BuildFamily::PackedBcd, true),
    names::bcd("bcd", BuildFamily::UnpackedBcd, false),
    names::bcd("bcd_signed", BuildFamily::UnpackedBcd, true),
    names::bcd("bcd-signed", BuildFamily::UnpackedBcd, true),
    names::bcd("bcdsigned", BuildFamily::UnpackedBcd, true),
    names::family("ieee754", BuildFamily::Ieee754),
    names::family("ieee_754", BuildFamily::Ieee754),
    names::family("ieee-754", BuildFamily::Ieee754),
    names::refused("ieee754_1985", kIeee754_1985Float),
    names::refused("ieee754-1985", kIeee754_1985Float),
    names::refused("ieee_754_1985", kIeee754_1985Float),
    names::refused("ieee_754-1985", kIeee754_1985Float),
    names::refused("mil_std_1750a", kMilStd1750aFloat),
    names::refused("mil-std-1750a", kMilStd1750aFloat),
    names::refused("mil_std-1750a", kMilStd1750aFloat),
    names::refused("dec", kDecFloat),
    names::refused("ibm", kIbmFloat),
    names::refused("ti", kTiFloat),
    names::text("utf8", TextEncoding::Utf8),
    names::text("utf_8", TextEncoding::Utf8),
    names::text("utf-8", TextEncoding::Utf8),
    names::text("utf16", TextEncoding::Utf16),
    names::text("utf_16", TextEncoding::Utf16),
    names::text("utf-16", TextEncoding::Utf16),
    names::text("utf16le", TextEncoding::Utf16Le),
    names::text("utf_16_le", TextEncoding::Utf16Le),
    names::text("utf-16le", TextEncoding::Utf16Le),
    names::text("utf16be", TextEncoding::Utf16Be),
    names::text("utf_16_be", TextEncoding::Utf16Be),
    names::text("utf-16be", TextEncoding::Utf16Be),
    names::text("utf32", TextEncoding::Utf32),
    names::text("utf_32", TextEncoding::Utf32),
    names::text("utf-32", TextEncoding::Utf32),
    names::text("utf32le", TextEncoding::Utf32Le),
    names::text("utf_32_le", TextEncoding::Utf32Le),
    names::text("utf-32le", TextEncoding::Utf32Le),
    names::text("utf32be", TextEncoding::Utf32Be),
    names::text("utf_32_be", TextEncoding::Utf32Be),
    names::text("utf-32be", TextEncoding::Utf32Be),
    names::text("usascii", TextEncoding::UsAscii),
    names::text("us_ascii", TextEncoding::UsAscii),
    names::text("us-ascii", TextEncoding::UsAscii),
    names::text("iso8859_1", TextEncoding::Iso8859_1),
    names::text("iso8859-1", TextEncoding::Iso8859_1),
    names::text("iso_8859_1", TextEncoding::Iso8859_1),
    names::text("iso-8859-1", TextEncoding::Iso8859_1),
    names::text("windows1252", TextEncoding::Windows1252),
    names::text("windows_1252", TextEncoding::Windows1252),
    names::text("windows-1252", TextEncoding::Windows1252),
    names::family("binary", BuildFamily::Binary),
};
// Stops the build when a row is added or dropped without this number being changed. The index
// itself takes at most 127 rows with its 256 slots.
static_assert(std::size(kBuilderEncodings) == 65);

// The row named `lowered` (an already lower-cased name), or nullptr.
inline constexpr NameIndex kBuilderEncodingIndex(kBuilderEncodings);
// Two rows with the same name fail the first check, because a search stops at the earlier one. The
// second check limits a search for a listed name to six slots; a new, unique name can still break
// it by colliding. "iso8859_1" and "iso8859-1" do collide, since the hash does not read the byte
// in which they differ.
static_assert(kBuilderEncodingIndex.finds_every_row() && kBuilderEncodingIndex.longest_probe() <= 6);

// The comparison is case-sensitive, so "UTF8" finds nothing until it is lower-cased. The result
// points into the constant table and is not the caller's to free.
constexpr const BuilderEncoding* find_builder_encoding(std::string_view lowered) noexcept {
    return kBuilderEncodingIndex.find(lowered);
}

}  // namespace bitrove::encoder
