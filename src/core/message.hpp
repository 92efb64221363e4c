// Pieces of message texts: plain decimal numbers, upper-case hexadecimal, code points.
// Every message of the module is built from these, so numbers read the same everywhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bitrove::message {

std::string decimal(std::int64_t value);
std::string decimal(std::uint64_t value);
inline std::string decimal(std::uint32_t value) { return decimal(std::uint64_t{value}); }

// "0A": a byte as two upper-case hexadecimal digits.
std::string hex_byte(std::uint8_t value);
// "0000D800": a 32-bit unit as eight upper-case hexadecimal digits.
std::string hex_unit32(std::uint32_t value);
// "00E9", "1F600": a code point as at least four upper-case hexadecimal digits.
std::string code_point(std::uint32_t value);

// Joins the pieces into one string with a single allocation.
std::string concat(std::initializer_list<std::string_view> pieces);

}  // namespace bitrove::message
