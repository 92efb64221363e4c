// The error texts of the float-format conversions, built only when a conversion fails.
#include <charconv>
#include <cmath>
#include <string>

#include "core/float_formats/float_formats.hpp"
#include "core/message.hpp"

namespace bitrove::float_formats {

namespace {

// The shortest text that reads back as `value` ("1e+300", "-0.5", "inf", "nan").
std::string shortest(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

// "0x" and the pattern in upper-case hexadecimal, two digits per byte of the format.
std::string hex_pattern(std::uint64_t pattern, std::uint32_t bits) {
    std::string out = "0x";
    for (std::uint32_t shift = bits; shift >= 8;) {
        shift -= 8;
        out += message::hex_byte(static_cast<std::uint8_t>(pattern >> shift));
    }
    return out;
}

}  // namespace

Error decode_error(Format format, std::uint64_t pattern, Fault) {
    const FormatRow& row = format_row(format);
    return value_error(message::concat({row.title, " pattern ", hex_pattern(pattern, row.bits),
                                        " is a reserved operand (sign 1, exponent 0) and has no value"}));
}

Error encode_error(Format format, double value, Fault fault) {
    const FormatRow& row = format_row(format);
    if (fault == Fault::OutOfRange) {
        return value_error(message::concat({shortest(value), " is beyond the ", row.title, " range"}));
    }
    return value_error(message::concat({row.title, " cannot represent ", shortest(value)}));
}

}  // namespace bitrove::float_formats
