// Numbers as repr() writes them, and rows of them joined into lines.
#include "core/number_text/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace bitrove::number_text {

namespace {

// Copies `n` characters and returns the position after them.
char* put(char* out, const char* text, std::size_t n) noexcept {
    std::memcpy(out, text, n);
    return out + n;
}

// The element at `p` of a number column, as the type it is stored as (any alignment).
template <class T>
T load(const unsigned char* p) noexcept {
    // Copied with memcpy because dereferencing a cast pointer would be undefined at an unaligned
    // address.
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

}  // namespace

// Returns the number of characters written and adds no terminator. The longest result takes 24
// characters: a sign, 17 digits, a point and an exponent such as e-308.
std::size_t write_double(double value, char* out) noexcept {
    // Non-finite values leave first, since the digit loop below expects a number. A NaN loses its
    // sign.
    if (std::isnan(value)) return static_cast<std::size_t>(put(out, "nan", 3) - out);
    if (std::isinf(value)) return value < 0 ? static_cast<std::size_t>(put(out, "-inf", 4) - out)
                                            : static_cast<std::size_t>(put(out, "inf", 3) - out);
    // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)xx.
    char sci[kMaxText];
    const auto written = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    const char* p = sci;
    char* o = out;
    // The sign is copied before any digits, which also keeps it for negative zero: "-0e+00" ends
    // as "-0.0".
    if (*p == '-') *o++ = *p++;
    char digits[20];
    std::size_t n = 0;
    while (p != written.ptr && *p != 'e') {
        // Shortest round-trip text has at most 17 significant digits, so 20 places hold them all.
        if (*p != '.' && n < sizeof digits) digits[n++] = *p;
        ++p;
    }
    int exponent = 0;
    if (p != written.ptr) {          // 'e', then a sign and at least two digits
        ++p;
        const bool negative = *p == '-';
        ++p;
        for (; p != written.ptr; ++p) exponent = exponent * 10 + (*p - '0');
        if (negative) exponent = -exponent;
    }
    // repr's choice: the decimal point `point` digits into the digits; exponent form when it
    // falls more than 16 places right or 4 or more places left of them.
    const int point = exponent + 1;
    // 1e15 has point 16 and is written out in full, 1e16 has point 17 and becomes "1e+16". On the
    // small side 0.0001 has point -3 and stays, 0.00001 has point -4 and becomes "1e-05".
    if (point > 16 || point <= -4) {
        *o++ = digits[0];
        if (n > 1) {
            *o++ = '.';
            o = put(o, digits + 1, n - 1);
        }
        *o++ = 'e';
        *o++ = exponent < 0 ? '-' : '+';
        const int magnitude = exponent < 0 ? -exponent : exponent;
        // Pads the exponent to two digits; three are the most a double needs.
        if (magnitude < 10) *o++ = '0';
        o = std::to_chars(o, o + 4, magnitude).ptr;
    } else if (point <= 0) {
        // 0.0015 has digits "15" and point -2, so two zeros go between "0." and the digits.
        o = put(o, "0.", 2);
        for (int i = point; i < 0; ++i) *o++ = '0';
        o = put(o, digits, n);
    } else if (static_cast<std::size_t>(point) < n) {
        // 1234.5 has digits "12345" and point 4, which splits them into "1234" and "5".
        o = put(o, digits, static_cast<std::size_t>(point));
        *o++ = '.';
        o = put(o, digits + point, n - static_cast<std::size_t>(point));
    } else {
        // 1500 has digits "15" and point 4: two zeros fill up to the point, and ".0" marks the
        // value as a float.
        o = put(o, digits, n);
        for (std::size_t i = n; i < static_cast<std::size_t>(point); ++i) *o++ = '0';
        o = put(o, ".0", 2);
    }
    return static_cast<std::size_t>(o - out);
}

std::size_t write_signed(std::int64_t value, char* out) noexcept {
    return static_cast<std::size_t>(std::to_chars(out, out + kMaxText, value).ptr - out);
}

std::size_t write_unsigned(std::uint64_t value, char* out) noexcept {
    return static_cast<std::size_t>(std::to_chars(out, out + kMaxText, value).ptr - out);
}

// Appends one cell to `out`. A text column's entry goes in unchanged, so any quoting it needs has
// to be in it already.
void append_cell(const Column& column, std::size_t row, bool quote_non_finite, std::string& out) {
    if (column.texts != nullptr) {
        out += column.texts[row];
        return;
    }
    const unsigned char* p = column.data + static_cast<std::ptrdiff_t>(row) * column.stride;
    char text[kMaxText];
    std::size_t n = 0;
    double real = 0;
    bool is_real = false;
    switch (column.kind) {
        case NumberKind::Int8: n = write_signed(load<std::int8_t>(p), text); break;
        case NumberKind::Int16: n = write_signed(load<std::int16_t>(p), text); break;
        case NumberKind::Int32: n = write_signed(load<std::int32_t>(p), text); break;
        case NumberKind::Int64: n = write_signed(load<std::int64_t>(p), text); break;
        case NumberKind::UInt8: n = write_unsigned(load<std::uint8_t>(p), text); break;
        case NumberKind::UInt16: n = write_unsigned(load<std::uint16_t>(p), text); break;
        case NumberKind::UInt32: n = write_unsigned(load<std::uint32_t>(p), text); break;
        case NumberKind::UInt64: n = write_unsigned(load<std::uint64_t>(p), text); break;
        // Widened before it is written, so the digits are those of the double: 0.1 stored as a
        // float reads 0.10000000149011612.
        case NumberKind::Float32: real = static_cast<double>(load<float>(p)); is_real = true; break;
        case NumberKind::Float64: real = load<double>(p); is_real = true; break;
    }
    if (is_real) {
        n = write_double(real, text);
        // Puts nan, inf and -inf in double quotes on request; finite numbers stay bare.
        if (quote_non_finite && !std::isfinite(real)) {
            out += '"';
            out.append(text, n);
            out += '"';
            return;
        }
    }
    out.append(text, n);
}

// between[i] goes before column i, so between[0] opens the row and `end` closes it. `between`
// needs an entry for each column, and each column needs at least first + count rows. Text already
// in `out` is kept.
void append_rows(const std::vector<Column>& columns, const std::vector<std::string_view>& between,
                 std::string_view end, std::size_t first, std::size_t count, bool quote_non_finite,
                 std::string& out) {
    for (std::size_t row = first; row < first + count; ++row) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            out += between[i];
            append_cell(columns[i], row, quote_non_finite, out);
        }
        out += end;
    }
}

}  // namespace bitrove::number_text
