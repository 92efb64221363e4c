/*
 * Turns an integer into a BCD bit pattern with the lowest digit in the lowest bits, the layout
 * that the decoders read. Each encoder checks the width and the sign, then the digit count, and
 * only then peels digits off the magnitude by repeated division by ten. The digit check has to
 * come first, because the loops rely on the magnitude fitting.
 */
#include "core/bcd/encode.hpp"

#include "core/bits.hpp"
#include "core/message.hpp"

namespace bitrove::encoder {

namespace {

// 10^digits, or 0 when that exceeds 64 bits (every magnitude then fits).
std::uint64_t power_of_ten(std::uint32_t digits) {
    // 10^19 still fits in 64 unsigned bits, 10^20 does not.
    if (digits > 19) return 0;
    std::uint64_t p = 1;
    for (std::uint32_t i = 0; i < digits; ++i) p *= 10;
    return p;
}

BITROVE_COLD Error too_many_digits(std::int64_t value, std::uint32_t digits) {
    return value_error(message::concat({"Value ", message::decimal(value), " has too many digits for ",
                                        message::decimal(digits), " BCD digits"}));
}

Status check_digit_count(std::int64_t value, std::uint64_t magnitude, std::uint32_t digits) {
    const std::uint64_t limit = power_of_ten(digits);
    // With no digit positions the limit is 10^0 = 1, so a signed 4-bit field holds only zero.
    if (limit != 0 && magnitude >= limit) return too_many_digits(value, digits);
    return Ok{};
}

BITROVE_COLD Error negative_unsigned() { return value_error("Cannot encode negative value in unsigned BCD"); }

}  // namespace

Result<std::uint64_t> encode_packed_bcd(std::int64_t value, std::uint32_t bits, bool is_signed) {
    if (bits > 64) return value_error("bits must be <= 64 for packed BCD");
    if (bits < 4) return value_error("bits must be >= 4 for packed BCD");
    if (value < 0 && !is_signed) return negative_unsigned();
    const std::uint32_t nibbles = bits / 4;
    const std::uint32_t digits = is_signed ? nibbles - 1 : nibbles;
    std::uint64_t magnitude = bits::magnitude(value);
    if (auto status = check_digit_count(value, magnitude, digits); !status) return std::move(status.error());
    std::uint64_t pattern = 0;
    // Stops at the last non-zero digit, as leading zeros are zero bits already; the digit check
    // keeps the shift at 60 or less.
    for (std::uint32_t j = 0; magnitude != 0; ++j, magnitude /= 10) pattern |= (magnitude % 10) << (4 * j);
    // The digits move up to make room for the sign: -123 in 16 bits goes from 0x123 to 0x123D.
    if (is_signed) pattern = (pattern << 4) | (value < 0 ? 0xD : 0xC);
    return pattern;
}

Result<std::uint64_t> encode_unpacked_bcd(std::int64_t value, std::uint32_t bits, bool is_signed) {
    if (bits > 64) return value_error("bits must be <= 64 for unpacked BCD");
    if (bits < 8) return value_error("bits must be >= 8 for unpacked BCD");
    if (value < 0 && !is_signed) return negative_unsigned();
    const std::uint32_t digits = bits / 8;
    std::uint64_t magnitude = bits::magnitude(value);
    if (auto status = check_digit_count(value, magnitude, digits); !status) return std::move(status.error());
    std::uint64_t pattern = 0;
    // Runs over every position, since in signed form even a leading zero needs its 0xF0 zone: 5 in
    // 16 bits becomes 0xF0C5.
    for (std::uint32_t j = 0; j < digits; ++j, magnitude /= 10) {
        std::uint64_t byte = magnitude % 10;
        if (is_signed) byte += j == 0 ? (value < 0 ? 0xD0 : 0xC0) : 0xF0;
        pattern |= byte << (8 * j);
    }
    return pattern;
}

}  // namespace bitrove::encoder
