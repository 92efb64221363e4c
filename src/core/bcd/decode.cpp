/*
 * Reads a decimal integer out of a 64-bit pattern whose lowest digit sits in the lowest bits. Both
 * decoders walk the units upwards, add each digit times a growing power of ten to a magnitude, and
 * apply the sign at the end. The first unit that is not valid stops the walk with an error that
 * shows its value. Bits left over after the last whole nibble or byte of the width are ignored.
 */
#include "core/bcd/decode.hpp"

#include "core/message.hpp"

namespace bitrove::decoder {

namespace {

BITROVE_COLD Error invalid_digit(std::uint64_t digit) {
    return value_error(message::concat({"Invalid BCD digit: ", message::decimal(digit), " (must be 0-9)"}));
}

BITROVE_COLD Error invalid_zoned_byte(std::uint8_t byte) {
    return value_error(message::concat({"Invalid zoned decimal byte: 0x", message::hex_byte(byte),
                                        " (expected ASCII 0x30-0x39 or EBCDIC 0xF0-0xF9)"}));
}

BITROVE_COLD Error invalid_zoned_sign_byte(std::uint8_t byte) {
    return value_error(message::concat({"Invalid zoned decimal signed byte: 0x", message::hex_byte(byte),
                                        " (expected 0x30-0x39, 0xC0-0xC9, 0xD0-0xD9, or 0xF0-0xF9)"}));
}

std::uint32_t min_units(std::uint32_t units, std::uint32_t held) { return units < held ? units : held; }

}  // namespace

Result<std::int64_t> decode_packed_bcd(std::uint64_t pattern, std::uint32_t bits, bool is_signed) {
    const std::uint32_t nibbles = bits / 4;
    if (nibbles == 0) return std::int64_t{0};
    std::uint32_t first = 0;
    bool negative = false;
    // The lowest nibble is the sign, so the digits start one nibble up: 0x123D in 16 bits sums 3 +
    // 20 + 100 and gives -123.
    if (is_signed) {
        const std::uint64_t sign = pattern & 0xF;
        if (sign <= 9) return value_error("Invalid BCD sign nibble: expected 0xA-0xF for signed packed BCD");
        // 0xA, 0xC, 0xE and 0xF all count as plus.
        negative = sign == 0xB || sign == 0xD;
        first = 1;
    }
    // Nibbles beyond the 16 that the pattern holds are leading zero digits.
    const std::uint32_t held = min_units(nibbles, 16);
    // At most 16 digits are summed, so the magnitude stays below 10^16 and neither it nor its
    // negation can overflow.
    std::int64_t magnitude = 0;
    std::int64_t weight = 1;
    for (std::uint32_t j = first; j < held; ++j) {
        const std::uint64_t digit = (pattern >> (4 * j)) & 0xF;
        if (digit > 9) return invalid_digit(digit);
        magnitude += static_cast<std::int64_t>(digit) * weight;
        if (j + 1 < held) weight *= 10;
    }
    return negative ? -magnitude : magnitude;
}

Result<std::int64_t> decode_unpacked_bcd(std::uint64_t pattern, std::uint32_t bits, bool is_signed) {
    const std::uint32_t units = bits / 8;
    if (units == 0) return std::int64_t{0};
    const std::uint32_t held = min_units(units, 8);
    std::int64_t magnitude = 0;
    std::int64_t weight = 1;
    bool negative = false;
    for (std::uint32_t j = 0; j < held; ++j) {
        const auto byte = static_cast<std::uint8_t>(pattern >> (8 * j));
        std::uint8_t digit;
        if (!is_signed) {
            // The whole byte has to be the digit: 0x31 is refused and reported as 49.
            if (byte > 9) return invalid_digit(byte);
            digit = byte;
        } else if (j == 0) {
            const std::uint8_t zone = byte >> 4;
            digit = byte & 0xF;
            if (digit > 9 || (zone != 0xC && zone != 0xD && zone != 0xF && zone != 0x3)) {
                return invalid_zoned_sign_byte(byte);
            }
            // Zones 0xC, 0xF and 0x3 mean plus, so 0xF1F2D3 in 24 bits gives -123.
            negative = zone == 0xD;
        } else {
            const std::uint8_t zone = byte >> 4;
            digit = byte & 0xF;
            // Sign zones 0xC and 0xD are accepted in the lowest byte only.
            if (digit > 9 || (zone != 0xF && zone != 0x3)) return invalid_zoned_byte(byte);
        }
        magnitude += static_cast<std::int64_t>(digit) * weight;
        if (j + 1 < held) weight *= 10;
    }
    // A zoned field wider than the pattern: its next byte reads as 0x00, which has no zone.
    if (is_signed && units > held) return invalid_zoned_byte(0x00);
    return negative ? -magnitude : magnitude;
}

}  // namespace bitrove::decoder
