// Raw values to engineering values: polynomials, splines, enumerations and booleans, one
// value at a time and over whole columns. Pure C++, no interpreter: the column kernels run
// without the interpreter lock. Each gives the floats the package's Python formulas give,
// operation for operation (Horner's rule; a spline segment's rise over run), so that a
// value is the same whichever way it was computed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "core/calibrate/exact_order.hpp"

namespace bitrove::calibrate {

// Why a raw value has no engineering value.
enum class Fault : std::uint8_t {
    None,
    OutsidePoints,  // outside a spline's points, which may not extrapolate (NaN is outside)
    NotListed,      // not a value of the enumeration
};

// sum(coefficients[k] * raw ** k), by Horner's rule from the highest exponent, starting at 0.0.
struct Polynomial {
    const double* coefficients;  // by exponent; at least one
    std::size_t count;
};

// Piecewise through points sorted by raw value, all raw values distinct: order 0 holds the
// value of the nearest point at or below, order 1 draws lines between neighbours (the first
// or last segment beyond the points when extrapolating).
struct Spline {
    const double* raws;
    const double* calibrateds;
    std::size_t count;  // at least two
    int order;          // 0 or 1
    bool extrapolate;
};

// Integer values of an enumeration, sorted and distinct; a raw value's label is the label
// at the position of its value. `dense`, when given, holds the position (or kNotListed) of each
// value from values[0] to values[count - 1], so that most lookups take one load.
struct Enumeration {
    const std::int64_t* values;
    std::size_t count;
    const std::size_t* dense = nullptr;  // values[count - 1] - values[0] + 1 entries
};

// The position in `enumeration` of a value that is not listed.
inline constexpr std::size_t kNotListed = SIZE_MAX;

inline double as_double(std::int64_t raw) noexcept { return static_cast<double>(raw); }
inline double as_double(std::uint64_t raw) noexcept { return static_cast<double>(raw); }
inline double as_double(double raw) noexcept { return raw; }

// The polynomial's value at `raw` (as a double, rounded to nearest).
double polynomial(const Polynomial& p, double raw) noexcept;

// How many of the spline's raw points are at or below `raw`, by the bisection that Python's
// bisect.bisect_right makes (so a NaN counts every point).
template <class T>
std::size_t points_at_or_below(const Spline& s, T raw) noexcept {
    if (s.count <= 8) {
        // A few points: counted one by one, which bisection over a sorted list agrees with.
        std::size_t below = 0;
        for (std::size_t i = 0; i < s.count; ++i) below += !less(raw, s.raws[i]);
        return below;
    }
    std::size_t lo = 0;
    std::size_t hi = s.count;
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (less(raw, s.raws[mid])) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

// The spline's value at `raw` into `*out`; Fault::OutsidePoints (and `*out` untouched) when
// `raw` lies outside the points and the spline may not extrapolate.
template <class T>
Fault spline(const Spline& s, T raw, double* out) noexcept {
    const bool inside = at_least(raw, s.raws[0]) && at_most(raw, s.raws[s.count - 1]);
    if (!inside && !s.extrapolate) return Fault::OutsidePoints;
    const std::size_t below = points_at_or_below(s, raw);
    std::size_t i = below == 0 ? 0 : below - 1;
    if (s.order == 0) {
        *out = s.calibrateds[i];
        return Fault::None;
    }
    if (i > s.count - 2) i = s.count - 2;
    const double x0 = s.raws[i];
    const double y0 = s.calibrateds[i];
    const double rise = s.calibrateds[i + 1] - y0;
    const double run = s.raws[i + 1] - x0;
    const double along = as_double(raw) - x0;
    const double scaled = along * rise;
    *out = y0 + scaled / run;
    return Fault::None;
}

// The position of `raw` among the enumeration's values, or kNotListed. A double is listed
// when it equals a listed integer.
std::size_t enumeration_position(const Enumeration& e, std::int64_t raw) noexcept;
std::size_t enumeration_position(const Enumeration& e, std::uint64_t raw) noexcept;
std::size_t enumeration_position(const Enumeration& e, double raw) noexcept;

// Column kernels over `count` raw values of type T (any integer or floating type).

template <class T>
auto widened(T raw) noexcept {
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<double>(raw);
    } else if constexpr (std::is_signed_v<T>) {
        return static_cast<std::int64_t>(raw);
    } else {
        return static_cast<std::uint64_t>(raw);
    }
}

// A raw value as the one-value routines take it: integers of up to 32 bits and single floats
// as doubles, which hold them exactly (so the comparisons need no exact integer path), wider
// integers as 64-bit integers.
template <class T>
auto column_raw(T raw) noexcept {
    if constexpr (sizeof(T) <= 4 || std::is_floating_point_v<T>) {
        return static_cast<double>(raw);
    } else {
        return widened(raw);
    }
}

template <class T>
void polynomial_column(const Polynomial& p, const T* raw, std::size_t count, double* out) noexcept {
    for (std::size_t i = 0; i < count; ++i) out[i] = polynomial(p, as_double(widened(raw[i])));
}

// Fills out[i] (or NaN where there is none) and faults[i]; returns how many have none.
template <class T>
std::size_t spline_column(const Spline& s, const T* raw, std::size_t count, double* out, Fault* faults) noexcept {
    std::size_t missing = 0;
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = std::numeric_limits<double>::quiet_NaN();
        faults[i] = spline(s, column_raw(raw[i]), &out[i]);
        missing += faults[i] != Fault::None;
    }
    return missing;
}

// Fills positions[i] with each raw value's position (kNotListed where it has none); returns
// how many have none.
template <class T>
std::size_t enumeration_column(const Enumeration& e, const T* raw, std::size_t count, std::size_t* positions) noexcept {
    std::size_t missing = 0;
    for (std::size_t i = 0; i < count; ++i) {
        positions[i] = enumeration_position(e, widened(raw[i]));
        missing += positions[i] == kNotListed;
    }
    return missing;
}

// Fills truths[i] with whether each raw value is non-zero (a NaN is, as in Python).
template <class T>
void truth_column(const T* raw, std::size_t count, std::uint8_t* truths) noexcept {
    for (std::size_t i = 0; i < count; ++i) truths[i] = raw[i] != 0;
}

}  // namespace bitrove::calibrate
