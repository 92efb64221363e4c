/*
 * Turns one field description into a plan holding its position, width, conversion and item type.
 * The encoding name is first resolved to a Meaning through the float, builder and reader tables in
 * turn; the width, byte order and end position are then checked against it, and the item type is
 * picked last from the conversion and width. A failing step fills the ItemError with the key it
 * blames and returns false, which its callers pass straight up.
 */
#include "core/layout/compile.hpp"

#include "core/bits.hpp"
#include "core/message.hpp"
#include "core/names/builder_names.hpp"
#include "core/names/reader_names.hpp"

namespace bitrove::layout {

namespace {

using float_formats::Format;
using message::concat;
using message::decimal;

// What an encoding name means, whichever direction's name it is.
struct Meaning {
    // The braced initialisers below are positional, so the order of these members matters. Members
    // left out keep their defaults; the format counts only for Conversion::OtherFloat.
    Conversion conversion;
    bool is_signed = false;
    TextEncoding text = TextEncoding::Utf8;
    Format format = Format::MilStd1750a_F32;
    std::uint32_t fixed_bits = 0;  // IEEE 754 and the other floats: the one width the name reads
};

// The errors of this file are cold: built out of line, each with the key it blames.
[[gnu::cold]] bool fail(ItemError* error, std::string_view key, std::string message) {
    // Returning false lets a caller record the error and leave in one statement, `return
    // fail(...)`.
    error->key = key;
    error->message = std::move(message);
    return false;
}

[[gnu::cold]] bool fail_width(ItemError* error, std::string_view written, std::uint32_t bits, std::string_view needs) {
    return fail(error, "bits", concat({"'", written, "' ", needs, ", not ", decimal(bits)}));
}

// The float format of a reader's refused name, or false for IEEE 754-1985.
bool other_float(RefusedFormat refused, Format* format) {
    // The default case leaves *format unwritten, so callers may read it only after a true result.
    switch (refused) {
        case RefusedFormat::MilStd1750a_F32: *format = Format::MilStd1750a_F32; return true;
        case RefusedFormat::MilStd1750a_F48: *format = Format::MilStd1750a_F48; return true;
        case RefusedFormat::Ti_F32: *format = Format::Ti_F32; return true;
        case RefusedFormat::Ti_F40: *format = Format::Ti_F40; return true;
        case RefusedFormat::Dec_F32: *format = Format::Dec_F32; return true;
        case RefusedFormat::Dec_F64: *format = Format::Dec_F64; return true;
        case RefusedFormat::Ibm_F32: *format = Format::Ibm_F32; return true;
        case RefusedFormat::Ibm_F64: *format = Format::Ibm_F64; return true;
        default: return false;
    }
}

// The builder's float family name ("ti", "mil-std-1750a") as the float formats table spells it.
std::string_view family_name(const encoder::RefusedFloatFamily* family) {
    // Families are told apart by address, not by content: the row must point at these very
    // objects. Any other pointer falls through to the empty name, which from_builder reports as
    // IEEE 754-1985.
    if (family == &encoder::kTiFloat) return "ti";
    if (family == &encoder::kDecFloat) return "dec";
    if (family == &encoder::kIbmFloat) return "ibm";
    if (family == &encoder::kMilStd1750aFloat) return "mil_std_1750a";
    return {};
}

bool from_builder(const encoder::BuilderEncoding& row, const ItemSpec& spec, Meaning* meaning, ItemError* error) {
    using encoder::BuildFamily;
    // Integer, BCD, text and binary families leave fixed_bits at 0, so their widths are judged
    // later by compile_field. The two float families need spec.bits here, because a builder name
    // covers several widths.
    switch (row.family) {
        case BuildFamily::Unsigned: *meaning = {Conversion::Unsigned}; return true;
        case BuildFamily::TwosComplement: *meaning = {Conversion::TwosComplement}; return true;
        case BuildFamily::OnesComplement: *meaning = {Conversion::OnesComplement}; return true;
        case BuildFamily::SignMagnitude: *meaning = {Conversion::SignMagnitude}; return true;
        case BuildFamily::PackedBcd: *meaning = {Conversion::PackedBcd, row.is_signed}; return true;
        case BuildFamily::UnpackedBcd: *meaning = {Conversion::UnpackedBcd, row.is_signed}; return true;
        case BuildFamily::Text: *meaning = {Conversion::Text, false, row.text}; return true;
        case BuildFamily::Binary: *meaning = {Conversion::Binary}; return true;
        case BuildFamily::Ieee754:
            switch (spec.bits) {
                // Format{} only fills the position before fixed_bits; nothing reads it for an IEEE
                // conversion.
                case 16: *meaning = {Conversion::Ieee754F16, false, TextEncoding::Utf8, Format{}, 16}; return true;
                case 32: *meaning = {Conversion::Ieee754F32, false, TextEncoding::Utf8, Format{}, 32}; return true;
                case 64: *meaning = {Conversion::Ieee754F64, false, TextEncoding::Utf8, Format{}, 64}; return true;
                case 128: *meaning = {Conversion::Ieee754F128, false, TextEncoding::Utf8, Format{}, 128}; return true;
                default:
                    return fail(error, "bits", concat({"Unsupported IEEE 754 bit width: ", decimal(spec.bits),
                                                       " (supported: 16, 32, 64, 128)"}));
            }
        case BuildFamily::RefusedFloat: {
            const std::string_view family = family_name(row.refused);
            if (family.empty()) {
                return fail(error, "encoding", concat({"'", spec.written, "' (IEEE 754-1985) is not converted"}));
            }
            // The family alone does not settle the format, so the lookup takes the width too. A
            // null row means the family is known but not at this width, hence the blame on
            // \"bits\".
            const float_formats::FormatRow* format = float_formats::find_builder_name(family, spec.bits);
            if (format == nullptr) {
                return fail(error, "bits", concat({row.refused->width_message, decimal(spec.bits), row.refused->supported}));
            }
            *meaning = {Conversion::OtherFloat, false, TextEncoding::Utf8, format->format, format->bits};
            return true;
        }
    }
    return fail(error, "encoding", concat({"unknown encoding '", spec.written, "'"}));
}

bool from_reader(const decoder::ReaderEncoding& row, const ItemSpec& spec, Meaning* meaning, ItemError* error) {
    using decoder::ReadFamily;
    // For reader names that imply a width. It is only recorded here; compile_field compares it
    // with spec.bits, so a 16-bit float name on a 32-bit field fails there with \"reads 16 bits,
    // not 32\".
    const auto fixed = [&](Conversion c, std::uint32_t bits) {
        *meaning = {c, false, TextEncoding::Utf8, Format{}, bits};
        return true;
    };
    switch (row.family) {
        case ReadFamily::Unsigned: *meaning = {Conversion::Unsigned}; return true;
        case ReadFamily::SignMagnitude: *meaning = {Conversion::SignMagnitude}; return true;
        case ReadFamily::OnesComplement: *meaning = {Conversion::OnesComplement}; return true;
        case ReadFamily::TwosComplement: *meaning = {Conversion::TwosComplement}; return true;
        case ReadFamily::UnpackedBcd: *meaning = {Conversion::UnpackedBcd, row.is_signed}; return true;
        case ReadFamily::PackedBcd: *meaning = {Conversion::PackedBcd, row.is_signed}; return true;
        case ReadFamily::Text: *meaning = {Conversion::Text, false, row.text}; return true;
        case ReadFamily::Ieee754F16: return fixed(Conversion::Ieee754F16, 16);
        case ReadFamily::Ieee754F32: return fixed(Conversion::Ieee754F32, 32);
        case ReadFamily::Ieee754F64: return fixed(Conversion::Ieee754F64, 64);
        case ReadFamily::Ieee754F128: return fixed(Conversion::Ieee754F128, 128);
        case ReadFamily::Refused: {
            // Left uninitialised on purpose of the call below: it is read only once other_float
            // has returned true and set it.
            Format format;
            if (!other_float(row.refused, &format)) {
                return fail(error, "encoding", concat({"'", spec.written, "' (IEEE 754-1985) is not converted"}));
            }
            *meaning = {Conversion::OtherFloat, false, TextEncoding::Utf8, format, float_formats::format_row(format).bits};
            return true;
        }
    }
    return fail(error, "encoding", concat({"unknown encoding '", spec.written, "'"}));
}

// Resolves the encoding name: the float formats' own names first (they hold "dec_g", which
// neither bitrove table knows), then the builder's names, then the reader's.
bool resolve(const ItemSpec& spec, Meaning* meaning, ItemError* error) {
    // A hit here takes its width from the row, without looking at spec.bits; the mismatch check
    // comes later in compile_field.
    if (const float_formats::FormatRow* row = float_formats::find_reader_name(spec.encoding)) {
        *meaning = {Conversion::OtherFloat, false, TextEncoding::Utf8, row->format, row->bits};
        return true;
    }
    // This name carries no width, so spec.bits takes part in the lookup and a miss is a width
    // error, not an unknown name.
    if (spec.encoding == "dec_g") {
        const float_formats::FormatRow* row = float_formats::find_builder_name("dec_g", spec.bits);
        if (row == nullptr) return fail(error, "bits", concat({"Unsupported DEC G float bit width: ", decimal(spec.bits),
                                                               " (supported: 64)"}));
        *meaning = {Conversion::OtherFloat, false, TextEncoding::Utf8, row->format, row->bits};
        return true;
    }
    // A match here is final: if from_builder refuses the field, its error is returned and the
    // reader's table is not tried.
    if (const encoder::BuilderEncoding* row = encoder::find_builder_encoding(spec.encoding)) {
        return from_builder(*row, spec, meaning, error);
    }
    if (const decoder::ReaderEncoding* row = decoder::find_reader_encoding(spec.encoding)) {
        return from_reader(*row, spec, meaning, error);
    }
    return fail(error, "encoding", concat({"unknown encoding '", spec.written, "'"}));
}

// The smallest integer item type that holds every value from `low` to `high`: unsigned
// kinds for fields that are never negative, signed kinds otherwise.
ItemType integer_item(std::int64_t low, std::uint64_t high) {
    // Only the sign of `low` matters; the size comes from `high` alone.
    if (low >= 0) {
        return high <= 0xFF ? ItemType::UInt8 : high <= 0xFFFF ? ItemType::UInt16
                                              : high <= 0xFFFFFFFF ? ItemType::UInt32 : ItemType::UInt64;
    }
    // Signed callers pass -1 for `low` whatever the true minimum. That is enough because the
    // minimum is at worst -high - 1, which the same type holds: high 127 gives Int8, which reaches
    // -128, while high 255 needs Int16.
    return high <= 0x7F ? ItemType::Int8 : high <= 0x7FFF ? ItemType::Int16 : high <= 0x7FFFFFFF ? ItemType::Int32
                                                                                                : ItemType::Int64;
}

std::uint64_t largest_with_digits(std::uint32_t digits) {
    std::uint64_t value = 1;
    // Stops at 19 factors because 10^19 still fits 64 unsigned bits and 10^20 does not. Three
    // digits give 999, and none give 0.
    for (std::uint32_t i = 0; i < digits && i < 19; ++i) value *= 10;
    return value - 1;
}

ItemType item_type(const Meaning& m, std::uint32_t bits) {
    // Used only by the integer conversions, which compile_field has already limited to 64 bits;
    // text and binary fields may be wider and ignore it.
    const std::uint64_t top = bitrove::bits::low_mask(bits);  // the largest field value
    switch (m.conversion) {
        case Conversion::Unsigned: return integer_item(0, top);
        case Conversion::TwosComplement:
        case Conversion::OnesComplement:
        // Halving the mask drops the sign bit: 12 bits give 4095 >> 1 = 2047, hence Int16.
        case Conversion::SignMagnitude: return bits == 0 ? ItemType::Int8 : integer_item(-1, top >> 1);
        case Conversion::PackedBcd:
        case Conversion::UnpackedBcd: {
            // A packed digit takes 4 bits and an unpacked one 8.
            const std::uint32_t units = m.conversion == Conversion::PackedBcd ? bits / 4 : bits / 8;
            const std::uint32_t capped = units > 16 ? 16 : units;
            // Signed packed BCD gives up one digit position to the sign: 16 bits hold 4 units but
            // 3 digits, so the largest value is 999 and the type Int16. Unsigned, the same width
            // reaches 9999 and needs UInt16. Unpacked BCD keeps its full digit count.
            const std::uint32_t digits = m.conversion == Conversion::PackedBcd && m.is_signed && capped > 0 ? capped - 1 : capped;
            const std::uint64_t largest = largest_with_digits(digits);
            return m.is_signed ? integer_item(-1, largest) : integer_item(0, largest);
        }
        case Conversion::Ieee754F16:
        // Float32 holds every binary16 value exactly, so both widths share it.
        case Conversion::Ieee754F32: return ItemType::Float32;
        case Conversion::Ieee754F64:
        case Conversion::Ieee754F128:
        case Conversion::OtherFloat: return ItemType::Float64;
        // Text and binary fields have no numeric item type.
        default: return ItemType::None;
    }
}

}  // namespace

bool compile_field(const ItemSpec& spec, std::uint64_t cursor, FieldPlan* plan, ItemError* error) {
    Meaning m;
    // Comes first because every later check depends on the conversion. *plan is written only after
    // all checks pass, so a failure leaves it as it was.
    if (!resolve(spec, &m, error)) return false;
    const std::uint32_t bits = spec.bits;
    // Zero means that the name leaves the width open.
    if (m.fixed_bits != 0 && bits != m.fixed_bits) {
        return fail_width(error, spec.written, bits, concat({"reads ", decimal(m.fixed_bits), " bits"}));
    }
    switch (m.conversion) {
        case Conversion::Text:
            if (bits % 8 != 0) return fail_width(error, spec.written, bits, "is text: its width is whole bytes (a multiple of 8)");
            break;
        // These conversions skip the 64-bit limit: binary has no width rule here, and the floats
        // were already held to their fixed width above.
        case Conversion::Binary:
        case Conversion::Ieee754F128:
        case Conversion::OtherFloat:
        case Conversion::Ieee754F16:
        case Conversion::Ieee754F32:
        case Conversion::Ieee754F64: break;
        default:
            if (bits > 64) return fail_width(error, spec.written, bits, "reads at most 64 bits");
    }
    // Width 0 passes this test, and the plan then records the field as not little-endian.
    if (spec.little && bits % 8 != 0) {
        return fail(error, "byte_order", concat({"little byte order needs a whole number of bytes; the field has ",
                                                 decimal(bits), " bits"}));
    }
    // An explicit offset replaces the cursor. The cursor is passed by value, so moving it past
    // this field is left to the caller.
    const std::uint64_t start = spec.has_offset ? spec.offset_bits : cursor;
    // Compares by subtraction because start + bits could wrap for a huge offset. The first test
    // keeps kMaxEndBit - start from going below zero; a field ending exactly at the limit is
    // accepted.
    if (start > kMaxEndBit || kMaxEndBit - start < bits) {
        // Blames the offset when one was given; otherwise the position came from the cursor, and
        // the width is the only key left to name.
        return fail(error, spec.has_offset ? "offset_bits" : "bits",
                    concat({"the field would end at bit ", decimal(start), " + ", decimal(bits),
                            ", beyond the largest packet (2^62 bits)"}));
    }
    *plan = FieldPlan{start, bits, m.conversion, spec.little && bits != 0, spec.reverse_bits, m.is_signed,
                      m.text, m.format, item_type(m, bits)};
    return true;
}

}  // namespace bitrove::layout
