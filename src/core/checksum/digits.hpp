// Check digits over decimal text (Luhn, Verhoeff, Damm): the digit to append to a run of ASCII
// decimal digits. A byte that is not '0'..'9' makes the result a problem with its offset,
// never a digit. Free of Python types.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bitrove::checksum {

enum class DigitKind : std::uint8_t {
    luhn,       // every second digit from the right doubled (digits of the product added), sum mod 10
    verhoeff,   // the dihedral group D5 with its position permutation: catches every adjacent swap
    damm,       // a totally anti-symmetric quasigroup of order 10
};

enum class DigitProblem : std::uint8_t {
    none,
    not_a_digit,   // the byte at `at` is not an ASCII decimal digit
};

struct CheckDigit {
    std::uint8_t digit = 0;      // 0..9 when problem is none
    DigitProblem problem = DigitProblem::none;
    std::size_t at = 0;          // offset of the offending byte
};

// The check digit of the `size` ASCII digits at `data` (data may be null when size is 0).
CheckDigit check_digit(DigitKind kind, const std::uint8_t* data, std::size_t size) noexcept;

}  // namespace bitrove::checksum
