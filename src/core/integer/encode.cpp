/*
 * Turns integers into bit patterns of a given width, and patterns into field bytes. The signed
 * encoders check the width first, because their shifts depend on it, then the range, and return
 * either a pattern or a value error worded by the cold helpers above them. Byte output is a
 * separate step that checks only the width, so range checks belong before it.
 */
#include "core/integer/encode.hpp"

#include "core/message.hpp"

namespace bitrove::encoder {

using message::concat;
using message::decimal;

namespace {

// "Value {value} is too large{qualifier} for {bits} bits".
BITROVE_COLD Error too_large(std::string_view value, std::uint32_t bits, std::string_view qualifier = "") {
    return value_error(concat({"Value ", value, " is too large", qualifier, " for ", decimal(bits), " bits"}));
}

// "Value {value} is too large for {bits} bits" for an unsigned value.
BITROVE_COLD Error unsigned_too_large(std::uint64_t value, std::uint32_t bits) { return too_large(decimal(value), bits); }

// "Value {value} is too large (magnitude) for {bits} bits", or without "(magnitude)".
BITROVE_COLD Error signed_too_large(std::int64_t value, std::uint32_t bits, bool magnitude) {
    return too_large(decimal(value), bits, magnitude ? " (magnitude)" : "");
}

BITROVE_COLD Error magnitude_too_large(std::int64_t value, std::uint32_t bits) {
    return value_error(concat({"Magnitude of ", decimal(value), " is too large for ", decimal(bits), " bits"}));
}

BITROVE_COLD Error out_of_range(std::int64_t value, std::uint32_t bits, std::int64_t min, std::int64_t max) {
    return value_error(concat({"Value ", decimal(value), " out of range for ", decimal(bits), " bits (range: ",
                               decimal(min), " to ", decimal(max), ")"}));
}

BITROVE_COLD Error too_wide_for_pattern(std::uint32_t bits) {
    return value_error(concat({"Cannot encode ", decimal(bits), " bits from a 64-bit value"}));
}

}  // namespace

Result<std::uint64_t> encode_sign_magnitude(std::int64_t value, std::uint32_t bits) {
    if (bits < 2 || bits > 64) return value_error("bits must be between 2 and 64 for sign-magnitude encoding");
    const std::uint64_t magnitude = bits::magnitude(value);
    const std::uint64_t sign_bit = std::uint64_t{1} << (bits - 1);
    // A magnitude of 2^(bits-1) would land on the sign bit, so 8 bits take -127 to 127 and refuse
    // -128.
    if (magnitude >= sign_bit) return magnitude_too_large(value, bits);
    return value < 0 ? magnitude | sign_bit : magnitude;
}

Result<std::uint64_t> encode_ones_complement(std::int64_t value, std::uint32_t bits) {
    if (bits == 0) return value_error("bits must be between 1 and 64 for ones' complement encoding");
    if (bits > 64) return value_error("bits must be <= 64 for ones' complement encoding");
    const std::uint64_t limit = std::uint64_t{1} << (bits - 1);  // first magnitude that does not fit
    const std::uint64_t magnitude = bits::magnitude(value);
    if (value >= 0) {
        if (magnitude >= limit) return signed_too_large(value, bits, false);
        return magnitude;
    }
    if (magnitude >= limit) return signed_too_large(value, bits, true);
    // Subtracting from all ones flips the magnitude's bits within the field: -5 in 8 bits is 255 -
    // 5 = 0xFA.
    return bits::low_mask(bits) - magnitude;
}

Result<std::uint64_t> encode_twos_complement(std::int64_t value, std::uint32_t bits) {
    if (bits == 0) return value_error("bits must be between 1 and 64 for two's complement encoding");
    if (bits > 64) return value_error("bits must be <= 64 for two's complement encoding");
    const auto pattern = static_cast<std::uint64_t>(value);
    // Every int64 fits 64 bits, so there is no range to check.
    if (bits == 64) return pattern;
    const std::int64_t max = static_cast<std::int64_t>((std::uint64_t{1} << (bits - 1)) - 1);
    // Written as -max - 1 to stay inside int64; one bit gives max 0 and min -1.
    const std::int64_t min = -max - 1;
    if (value < min || value > max) return out_of_range(value, bits, min, max);
    // Drops the copies of the sign above the field: -1 in 8 bits becomes 0xFF.
    return pattern & bits::low_mask(bits);
}

Status check_unsigned_fits(std::uint64_t value, std::uint32_t bits) {
    // The width test comes first to keep the shift below 64. With width 0 the limit is 1, so only
    // the value 0 fits.
    if (bits <= 63 && value >= (std::uint64_t{1} << bits)) return unsigned_too_large(value, bits);
    return Ok{};
}

Result<FieldBytes> encode_integer_to_bytes(std::uint64_t pattern, std::uint32_t bits, bool reverse_bits) {
    if (bits > 64) return too_wide_for_pattern(bits);
    FieldBytes out{};
    // Rounds up to whole bytes: 12 bits take 2 bytes, and 0 bits give an empty field.
    out.size = (bits + 7) / 8;
    // Reversal works on the field's own bits, before the split into bytes: 12-bit 0x001 becomes
    // 0x800 and is written as 08 00. An unreversed pattern is not masked here, so it must already
    // fit the width.
    const std::uint64_t q = reverse_bits ? bits::reverse_low_bits(pattern, bits) : pattern;
    for (std::uint32_t k = 0; k < out.size; ++k) {
        out.data[k] = static_cast<std::uint8_t>(q >> (8 * (out.size - 1 - k)));
    }
    return out;
}

}  // namespace bitrove::encoder
