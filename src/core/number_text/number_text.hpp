// Numbers as text, written the way Python's repr() writes them, and rows of such texts joined
// into lines: the core of the table writers (JSON Lines, CSV). Floats take the shortest digits
// that read back to the same double (std::to_chars) laid out as repr lays them out (fixed
// notation for decimal exponents -5 < e < 16, "1e+16" and "1e-05" style otherwise, ".0" on
// whole numbers). Free of Python types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bitrove::number_text {

// Room enough for any number's text ("-2.2250738585072014e-308" is 24 characters; quoted
// non-finite values are 6).
inline constexpr std::size_t kMaxText = 32;

// Writes `value` as repr() writes it ("nan", "inf", "-inf" for the non-finite values) and
// returns the number of characters written; `out` has room for kMaxText characters.
std::size_t write_double(double value, char* out) noexcept;
std::size_t write_signed(std::int64_t value, char* out) noexcept;
std::size_t write_unsigned(std::uint64_t value, char* out) noexcept;

// The element types a number column may hold.
enum class NumberKind : std::uint8_t { Int8, Int16, Int32, Int64, UInt8, UInt16, UInt32, UInt64, Float32, Float64 };

// One column of a table: `count` numbers of `kind`, `stride` bytes apart from `data` (any
// alignment), or, when `texts` is set, texts written as they are.
struct Column {
    NumberKind kind = NumberKind::Float64;
    const unsigned char* data = nullptr;
    std::ptrdiff_t stride = 0;
    const std::string_view* texts = nullptr;
};

// Appends to `out` the text of element `row` of `column`; a non-finite float in double quotes
// when `quote_non_finite` (JSON has no such numbers).
void append_cell(const Column& column, std::size_t row, bool quote_non_finite, std::string& out);

// Appends rows [first, first + count) of `columns`, each row as between[0] cell0 between[1]
// cell1 ... end. `between` holds one text per column. Every column has at least first + count
// elements (the caller checks).
void append_rows(const std::vector<Column>& columns, const std::vector<std::string_view>& between,
                 std::string_view end, std::size_t first, std::size_t count, bool quote_non_finite,
                 std::string& out);

}  // namespace bitrove::number_text
