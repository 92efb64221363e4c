// The calibrators (src/core/calibrate) against straightforward references: exact comparisons
// worked in 128-bit integers, a linear search for the spline segment and the enumeration value,
// the same formulas for the values; and each column kernel against its one-value routine.
#include <algorithm>
#include <type_traits>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/calibrate/calibrators.hpp"
#include "fuzz_input.hpp"

namespace {

using bitrove::fuzz::Input;
namespace calibrate = bitrove::calibrate;

// The exact order of integer x and double y (-1, 0, 1; 2 when y is NaN), in 128-bit arithmetic.
int reference_order(__int128 x, double y) {
    // NaN has to be settled first: it fails every comparison below and would reach the cast to an
    // integer, which is undefined for it.
    if (std::isnan(y)) return 2;
    // These two bounds also settle the infinities and keep the cast to __int128 in range. They are
    // right because x comes from an integer type far smaller than 2**100.
    if (y >= 0x1p100) return -1;
    if (y <= -0x1p100) return 1;
    // Flooring, not truncating, keeps negative fractions in order: for y = -1.5 the floor is -2,
    // so x = -2 comes out below y and x = -1 above it.
    const double whole = std::floor(y);
    const auto w = static_cast<__int128>(whole);
    if (x < w) return -1;
    if (x > w) return 1;
    return whole == y ? 0 : -1;  // x == floor(y) < y when y has a fraction
}

int reference_order(double x, double y) {
    if (std::isnan(x) || std::isnan(y)) return 2;
    return x < y ? -1 : x > y ? 1 : 0;
}

// Picks the overload by the raw type. The casts are needed, since a plain 64-bit integer would
// convert equally well to __int128 and to double and make the call ambiguous.
template <class T>
int reference(T x, double y) {
    if constexpr (std::is_floating_point_v<T>) {
        return reference_order(static_cast<double>(x), y);
    } else {
        return reference_order(static_cast<__int128>(x), y);
    }
}

// Bitwise equality, so 0.0 and -0.0 differ, but any NaN matches any other whatever its payload.
bool same_double(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The spline by its definition: inside the points or extrapolating; the last point at or below
// (none: the first), clamped to the last segment for lines.
template <class T>
calibrate::Fault reference_spline(const calibrate::Spline& s, T raw, double* out) {
    const int low = reference(raw, s.raws[0]);
    const int high = reference(raw, s.raws[s.count - 1]);
    // Both end points count as inside. NaN orders as 2 against each point, so it is outside and
    // faults unless the spline extrapolates.
    const bool inside = (low == 0 || low == 1) && (high == 0 || high == -1);
    if (!inside && !s.extrapolate) return calibrate::Fault::OutsidePoints;
    // One more than the index of the last point not above raw, with 0 for none. With points 0, 10,
    // 20, raw 10 gives 2 and so index 1; raw -5 gives 0.
    std::size_t below = 0;
    for (std::size_t i = 0; i < s.count; ++i) {
        if (reference(raw, s.raws[i]) != -1) below = i + 1;  // not less: at or above (NaN: every point)
    }
    std::size_t i = below == 0 ? 0 : below - 1;
    // Steps must return before the clamp below, or the last point's own value could never be
    // given.
    if (s.order == 0) {
        *out = s.calibrateds[i];
        return calibrate::Fault::None;
    }
    // Needs at least two points, as the unsigned subtraction would wrap with fewer. Raw values at
    // or past the last point use the last segment's line.
    i = std::min(i, s.count - 2);
    const double x0 = s.raws[i];
    const double y0 = s.calibrateds[i];
    const double along = static_cast<double>(raw) - x0;
    // Multiplying before dividing matters, because the result is compared bit for bit and another
    // order may round differently. From (10, 100) to (20, 200), raw 15 gives 5 * 100 = 500, then
    // 100 + 500 / 10 = 150.
    const double scaled = along * (s.calibrateds[i + 1] - y0);
    *out = y0 + scaled / (s.raws[i + 1] - x0);
    return calibrate::Fault::None;
}

// Whether `raw` equals one of the listed values (in any order), and which.
template <class T>
bool reference_listed(const std::vector<std::int64_t>& values, T raw, std::int64_t* at) {
    for (std::int64_t v : values) {
        bool equal;
        if constexpr (std::is_floating_point_v<T>) {
            // Compared exactly, because a listed 2**53 + 1 turned into a double would round to
            // 2**53 and match the wrong raw value.
            equal = reference_order(static_cast<__int128>(v), static_cast<double>(raw)) == 0;
        } else {
            // Widening both sides keeps an unsigned 2**64 - 1 from equalling a listed -1.
            equal = static_cast<__int128>(raw) == static_cast<__int128>(v);
        }
        if (equal) {
            *at = v;
            return true;
        }
    }
    return false;
}

// Runs each kernel once over the whole column, then recomputes every row by reference. `listed`
// must hold the same values as `e`, since one drives the search and the other turns positions back
// into values.
template <class T>
void check_values(const calibrate::Spline& s, const calibrate::Polynomial& p, const calibrate::Enumeration& e,
                  const std::vector<std::int64_t>& listed, const std::vector<T>& raws) {
    const std::size_t n = raws.size();
    std::vector<double> out(n);
    std::vector<calibrate::Fault> faults(n);
    const std::size_t missing = calibrate::spline_column(s, raws.data(), n, out.data(), faults.data());
    std::size_t counted = 0;
    std::vector<double> poly(n);
    calibrate::polynomial_column(p, raws.data(), n, poly.data());
    std::vector<std::size_t> positions(n);
    const std::size_t unlisted = calibrate::enumeration_column(e, raws.data(), n, positions.data());
    // The same enumeration with a table of positions over its span, where the span is small.
    if (e.count != 0 && static_cast<std::uint64_t>(e.values[e.count - 1]) - static_cast<std::uint64_t>(e.values[0]) < 4096) {
        // Values 5, 7, 8 give four slots: 0, kNotListed, 1, 2. The signed difference cannot
        // overflow here, as the span was found small in unsigned arithmetic.
        std::vector<std::size_t> table(static_cast<std::size_t>(e.values[e.count - 1] - e.values[0]) + 1, calibrate::kNotListed);
        for (std::size_t i = 0; i < e.count; ++i) table[static_cast<std::size_t>(e.values[i] - e.values[0])] = i;
        const calibrate::Enumeration dense{e.values, e.count, table.data()};
        std::vector<std::size_t> by_table(n);
        BITROVE_CHECK(calibrate::enumeration_column(dense, raws.data(), n, by_table.data()) == unlisted);
        BITROVE_CHECK(by_table == positions);
    }
    std::size_t unlisted_counted = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto raw = calibrate::widened(raws[i]);
        double expected = 0.0;
        const calibrate::Fault fault = reference_spline(s, raw, &expected);
        BITROVE_CHECK(fault == faults[i]);
        if (fault == calibrate::Fault::None) BITROVE_CHECK(same_double(expected, out[i]));
        counted += fault != calibrate::Fault::None;

        double total = 0.0;
        // Horner's rule from the highest coefficient down: 1, 2, 3 at raw 2 give 3, then 8, then
        // 17. The first step multiplies 0 by raw, so an infinite raw makes the total NaN.
        for (std::size_t k = p.count; k-- > 0;) {
            const double product = total * static_cast<double>(raw);
            total = product + p.coefficients[k];
        }
        BITROVE_CHECK(same_double(total, poly[i]));

        std::int64_t value = 0;
        const bool is_listed = reference_listed(listed, raw, &value);
        BITROVE_CHECK(is_listed == (positions[i] != calibrate::kNotListed));
        if (is_listed) BITROVE_CHECK(e.values[positions[i]] == value);
        unlisted_counted += !is_listed;
    }
    // The returned totals are checked apart from the rows, since a kernel could mark every row
    // correctly and still miscount.
    BITROVE_CHECK(missing == counted);
    BITROVE_CHECK(unlisted == unlisted_counted);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const auto flags = in.take<std::uint8_t>();
    const std::size_t points = 2 + in.take<std::uint8_t>() % 7;
    std::vector<double> xs(points), ys(points);
    for (std::size_t i = 0; i < points; ++i) {
        // Small whole numbers, numbers near 2**53 and 2**63, or any bits.
        const auto form = in.take<std::uint8_t>();
        const auto bits = in.take<std::uint64_t>();
        double x;
        if (form % 4 == 0) {
            x = static_cast<double>(static_cast<std::int8_t>(bits));
        } else if (form % 4 == 1) {
            // Doubles above 2**53 are 2 apart, so odd offsets round there and different inputs can
            // give the same point.
            x = 0x1p53 + static_cast<double>(static_cast<std::int8_t>(bits));
        } else if (form % 4 == 2) {
            x = (bits & 1 ? -0x1p63 : 0x1p63) + static_cast<double>(static_cast<std::int8_t>(bits >> 8)) * 1024.0;
        } else {
            std::memcpy(&x, &bits, sizeof x);
        }
        xs[i] = x;
        ys[i] = in.take<double>();
    }
    // Must come before the sort, whose ordering NaN would break.
    if (std::any_of(xs.begin(), xs.end(), [](double x) { return std::isnan(x); })) return 0;
    std::sort(xs.begin(), xs.end());
    // Equal neighbours would make a segment of zero width to divide by. 0.0 and -0.0 count as
    // equal here too.
    if (std::adjacent_find(xs.begin(), xs.end()) != xs.end()) return 0;  // raw values are distinct
    // The calibrators point into xs, ys and listed, so these vectors must not change from here on.
    // The same ys serve as spline values and polynomial coefficients.
    const calibrate::Spline spline{xs.data(), ys.data(), points, flags & 1, (flags & 2) != 0};
    const calibrate::Polynomial polynomial{ys.data(), points};
    std::vector<std::int64_t> listed;
    for (double x : xs) {
        // The upper bound is exclusive because 2**63 does not fit an int64, and casting it would
        // be undefined.
        if (x >= -0x1p63 && x < 0x1p63) listed.push_back(static_cast<std::int64_t>(x));
    }
    std::sort(listed.begin(), listed.end());
    // Truncation can merge distinct points, as 0.25 and 0.5 both become 0. The list may also be
    // empty.
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    const calibrate::Enumeration enumeration{listed.data(), listed.size(), nullptr};

    std::vector<std::int64_t> signed_raws;
    std::vector<std::uint64_t> unsigned_raws;
    std::vector<double> real_raws;
    std::vector<float> single_raws;
    std::vector<std::int16_t> short_raws;
    std::vector<std::uint32_t> word_raws;
    while (in.rest_size() >= 8) {
        const auto bits = in.take<std::uint64_t>();
        // Raw values next to the points as often as anywhere else.
        const std::uint64_t near = static_cast<std::uint64_t>(static_cast<std::int64_t>(xs[bits % points] >= -0x1p63 &&
                                                                                         xs[bits % points] < 0x1p63
                                                                                     ? xs[bits % points]
                                                                                     : 0.0)) +
                                   static_cast<std::uint64_t>(static_cast<std::int8_t>(bits >> 56) % 4);
        // Bit 48 chooses between all the bits as they are and a truncated point shifted by -3 to
        // 3, the remainder keeping the top byte's sign. The sum is unsigned, so it wraps at the
        // ends of the range.
        const std::uint64_t value = (bits >> 48) & 1 ? near : bits;
        signed_raws.push_back(static_cast<std::int64_t>(value));
        unsigned_raws.push_back(value);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        real_raws.push_back((bits >> 48) & 1 ? static_cast<double>(static_cast<std::int64_t>(value)) : d);
        const double r = real_raws.back();
        // Casting a double beyond float's range is undefined, so larger ones become an infinity of
        // the same sign. NaN fails the comparison and takes that branch as well.
        single_raws.push_back(std::fabs(r) <= 3.4e38 ? static_cast<float>(r) : static_cast<float>(std::copysign(HUGE_VAL, r)));
        // The narrow columns keep just the low bits, so large values wrap to unrelated small ones.
        short_raws.push_back(static_cast<std::int16_t>(value));
        word_raws.push_back(static_cast<std::uint32_t>(value));
    }
    check_values(spline, polynomial, enumeration, listed, signed_raws);
    check_values(spline, polynomial, enumeration, listed, unsigned_raws);
    check_values(spline, polynomial, enumeration, listed, real_raws);
    check_values(spline, polynomial, enumeration, listed, single_raws);
    check_values(spline, polynomial, enumeration, listed, short_raws);
    check_values(spline, polynomial, enumeration, listed, word_raws);
    return 0;
}
