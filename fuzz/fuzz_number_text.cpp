// The table writers' number text on arbitrary bit patterns. Properties: a double's text reads
// back (std::from_chars) to the same double, or is nan/inf/-inf for the non-finite ones; it is
// laid out as repr() lays it out (fixed notation with a point, or d[.ddd]e(+|-)xx with at
// least two exponent digits, exactly when the decimal exponent is below -4 or above 15); no
// shorter text of the same form reads back to it; integers read back to themselves; a row of
// cells is the concatenation of the cells' texts.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/number_text/number_text.hpp"
#include "fuzz_input.hpp"

using namespace bitrove;
using namespace bitrove::number_text;

namespace {

// Checks the form of a finite double's text and that it reads back to `value`.
void check_double(double value) {
    char text[kMaxText];
    const std::size_t n = write_double(value, text);
    BITROVE_CHECK(n > 0 && n <= kMaxText);
    const std::string_view s(text, n);
    if (std::isnan(value)) {
        BITROVE_CHECK(s == "nan");
        return;
    }
    if (std::isinf(value)) {
        BITROVE_CHECK(s == (value < 0 ? "-inf" : "inf"));
        return;
    }
    double back = 0;
    const auto parsed = std::from_chars(text, text + n, back);
    BITROVE_CHECK(parsed.ec == std::errc{} && parsed.ptr == text + n);
    BITROVE_CHECK(std::memcmp(&back, &value, sizeof value) == 0);          // -0.0 stays -0.0
    const std::size_t body = std::signbit(value) ? 1 : 0;
    const std::size_t e = s.find('e');
    const double magnitude = std::fabs(value);
    const bool exponent_form = magnitude != 0 && (magnitude < 1e-4 || magnitude >= 1e16);
    BITROVE_CHECK((e != std::string_view::npos) == exponent_form);
    if (exponent_form) {
        BITROVE_CHECK(s[e + 1] == '+' || s[e + 1] == '-');
        BITROVE_CHECK(n - e - 2 >= 2);
        BITROVE_CHECK(e - body == 1 || s[body + 1] == '.');
    } else {
        BITROVE_CHECK(s.find('.') != std::string_view::npos && s.back() != '.');
    }
    // Shortest: the significant digits are as few as std::to_chars' shortest form holds.
    char shortest[kMaxText];
    const auto end = std::to_chars(shortest, shortest + kMaxText, value, std::chars_format::scientific);
    std::size_t digits = 0;
    for (const char* p = shortest; p != end.ptr && *p != 'e'; ++p) digits += (*p >= '0' && *p <= '9');
    std::size_t written = 0;
    std::string_view mantissa = s.substr(0, e);
    const std::size_t first = mantissa.find_first_not_of("-0.");
    if (first != std::string_view::npos) {
        const std::size_t last = exponent_form ? mantissa.size() - 1 : mantissa.find_last_not_of("0.");
        for (std::size_t i = first; i <= last; ++i) written += (mantissa[i] >= '0' && mantissa[i] <= '9');
        BITROVE_CHECK(written <= digits);
    }
}

template <class T>
void check_integer(T value, std::size_t (*write)(T, char*) noexcept) {
    char text[kMaxText];
    const std::size_t n = write(value, text);
    T back{};
    const auto parsed = std::from_chars(text, text + n, back);
    BITROVE_CHECK(parsed.ec == std::errc{} && parsed.ptr == text + n && back == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const auto bits = in.take<std::uint64_t>();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    check_double(value);
    float narrow;
    const auto narrow_bits = static_cast<std::uint32_t>(bits);
    std::memcpy(&narrow, &narrow_bits, sizeof narrow);
    check_double(static_cast<double>(narrow));
    check_integer<std::int64_t>(static_cast<std::int64_t>(bits), write_signed);
    check_integer<std::uint64_t>(bits, write_unsigned);

    // A row of the rest of the input as the numbers of one column per kind, against the cells
    // written one at a time.
    const auto kind = static_cast<NumberKind>(in.take<std::uint8_t>() % 10);
    static constexpr std::size_t sizes[] = {1, 2, 4, 8, 1, 2, 4, 8, 4, 8};
    const std::size_t width = sizes[static_cast<std::size_t>(kind)];
    const std::size_t rows = in.rest_size() / width;
    std::vector<Column> columns(2);
    columns[0].kind = kind;
    columns[0].data = in.rest();
    columns[0].stride = static_cast<std::ptrdiff_t>(width);
    const std::vector<std::string_view> labels(rows, "\"x\"");
    columns[1].texts = labels.data();
    const std::vector<std::string_view> between = {"{", ","};
    std::string all;
    number_text::append_rows(columns, between, "}\n", 0, rows, true, all);
    std::string expected;
    for (std::size_t row = 0; row < rows; ++row) {
        expected += "{";
        number_text::append_cell(columns[0], row, true, expected);
        expected += ",\"x\"}\n";
    }
    BITROVE_CHECK(all == expected);
    return 0;
}
