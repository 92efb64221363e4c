/*
 * Turns integers into decimal or upper-case hexadecimal text and joins text pieces. The public
 * number functions only choose a type or a minimum digit count for two local helpers, which build
 * the digits in a stack buffer.
 */
#include "core/message.hpp"

#include <charconv>

namespace bitrove::message {

namespace {

template <class Int>
std::string to_decimal(Int value) {
    char buffer[24];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

std::string to_hex(std::uint32_t value, int min_digits) {
    static constexpr char digits[] = "0123456789ABCDEF";
    char buffer[8];
    int count = 0;
    // Digits come out lowest first, so they fill the buffer from its end: 0xE9 with min_digits 4
    // gives 9, E, 0, 0, read as "00E9". min_digits may not exceed 8.
    do {
        buffer[7 - count] = digits[value & 0xF];
        value >>= 4;
        ++count;
    } while (value != 0 || count < min_digits);
    return std::string(buffer + 8 - count, static_cast<std::size_t>(count));
}

}  // namespace

std::string decimal(std::int64_t value) { return to_decimal(value); }
std::string decimal(std::uint64_t value) { return to_decimal(value); }
std::string hex_byte(std::uint8_t value) { return to_hex(value, 2); }
std::string hex_unit32(std::uint32_t value) { return to_hex(value, 8); }
std::string code_point(std::uint32_t value) { return to_hex(value, 4); }

std::string concat(std::initializer_list<std::string_view> pieces) {
    std::size_t size = 0;
    for (auto piece : pieces) size += piece.size();
    std::string out;
    out.reserve(size);
    for (auto piece : pieces) out.append(piece);
    return out;
}

}  // namespace bitrove::message
