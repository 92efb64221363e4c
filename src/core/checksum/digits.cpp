/*
 * Works out one check digit in two passes: the first refuses the text at its first non-digit byte,
 * the second folds the digits into a state that starts at 0 and yields the check digit. Because
 * the first pass covers the whole run, the second subtracts '0' and indexes the tables without
 * further range checks. Luhn and Verhoeff walk from the right, where the check digit will be
 * appended; Damm reads from the left. Empty input gives digit 0 for all three kinds.
 */
#include "core/checksum/digits.hpp"

namespace bitrove::checksum {

namespace {

// Verhoeff's tables: the multiplication of D5, the permutation applied at each position, and inverses.
constexpr std::uint8_t kVerhoeffMultiply[10][10] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 0, 6, 7, 8, 9, 5}, {2, 3, 4, 0, 1, 7, 8, 9, 5, 6},
    {3, 4, 0, 1, 2, 8, 9, 5, 6, 7}, {4, 0, 1, 2, 3, 9, 5, 6, 7, 8}, {5, 9, 8, 7, 6, 0, 4, 3, 2, 1},
    {6, 5, 9, 8, 7, 1, 0, 4, 3, 2}, {7, 6, 5, 9, 8, 2, 1, 0, 4, 3}, {8, 7, 6, 5, 9, 3, 2, 1, 0, 4},
    {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}};
// Row i is row 1 applied i times, and an eighth application gives row 0 back, hence the position
// modulo 8.
constexpr std::uint8_t kVerhoeffPermute[8][10] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 5, 7, 6, 2, 8, 3, 0, 9, 4}, {5, 8, 0, 3, 7, 9, 6, 1, 4, 2},
    {8, 9, 1, 6, 0, 4, 3, 5, 2, 7}, {9, 4, 5, 3, 1, 2, 6, 8, 7, 0}, {4, 2, 8, 6, 5, 7, 3, 9, 0, 1},
    {2, 7, 9, 3, 8, 0, 6, 4, 1, 5}, {7, 0, 4, 6, 9, 1, 3, 2, 5, 8}};
constexpr std::uint8_t kVerhoeffInverse[10] = {0, 4, 3, 2, 1, 5, 6, 7, 8, 9};

// Damm's quasigroup: each row and column a permutation, zero on the diagonal.
constexpr std::uint8_t kDamm[10][10] = {
    {0, 3, 1, 7, 5, 9, 8, 6, 4, 2}, {7, 0, 9, 2, 1, 5, 4, 8, 6, 3}, {4, 2, 0, 6, 8, 7, 1, 3, 5, 9},
    {1, 7, 5, 0, 9, 8, 3, 4, 2, 6}, {6, 1, 2, 3, 0, 4, 5, 9, 7, 8}, {3, 6, 7, 4, 2, 0, 9, 5, 8, 1},
    {5, 8, 6, 9, 7, 2, 0, 1, 3, 4}, {8, 9, 4, 5, 3, 6, 2, 0, 1, 7}, {9, 4, 3, 8, 6, 1, 7, 2, 0, 5},
    {2, 5, 8, 1, 4, 3, 6, 7, 9, 0}};

}  // namespace

CheckDigit check_digit(DigitKind kind, const std::uint8_t* data, std::size_t size) noexcept {
    CheckDigit result;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] < '0' || data[i] > '9') {
            result.problem = DigitProblem::not_a_digit;
            result.at = i;
            return result;
        }
    }
    unsigned state = 0;
    switch (kind) {
        case DigitKind::luhn:
            // The check digit will stand rightmost, so the payload's last digit is the first doubled.
            for (std::size_t from_right = 0; from_right < size; ++from_right) {
                unsigned digit = static_cast<unsigned>(data[size - 1 - from_right] - '0');
                if (from_right % 2 == 0) {
                    digit *= 2;
                    // Same as adding the product's two digits: 7 doubled is 14, and 14 - 9 = 5 = 1
                    // + 4.
                    if (digit > 9) digit -= 9;
                }
                state += digit;
            }
            // The outer modulo turns 10 into 0 when the sum is already a multiple of ten. "18"
            // sums to 7 + 1 = 8, so the digit is 2.
            result.digit = static_cast<std::uint8_t>((10 - state % 10) % 10);
            break;
        case DigitKind::verhoeff:
            for (std::size_t from_right = 0; from_right < size; ++from_right) {
                const unsigned digit = static_cast<unsigned>(data[size - 1 - from_right] - '0');
                // Position 0 belongs to the check digit itself, so the payload starts at 1. "12"
                // takes the state 0, 7, 4, and the inverse of 4 is 1.
                state = kVerhoeffMultiply[state][kVerhoeffPermute[(from_right + 1) % 8][digit]];
            }
            result.digit = kVerhoeffInverse[state];
            break;
        case DigitKind::damm:
            for (std::size_t i = 0; i < size; ++i) state = kDamm[state][data[i] - '0'];
            // The zero diagonal makes the state its own check digit: "572" goes 0, 9, 7, 4, and
            // row 4 holds 0 in column 4.
            result.digit = static_cast<std::uint8_t>(state);
            break;
    }
    return result;
}

}  // namespace bitrove::checksum
