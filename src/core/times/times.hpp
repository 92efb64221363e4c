// Time values without the interpreter: a time type's count as whole nanoseconds (its scale,
// offset and unit applied), an atomic (TAI-scale) instant as a civil (UTC) one through a
// table of leap seconds, and a civil instant as the calendar fields of a datetime. Every
// routine gives exactly what the package's Python time code gives, or says why it gives
// nothing, so that the caller can hand that value to the Python code (whose messages and
// warnings then stay the only ones).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace bitrove::times {

inline constexpr std::int64_t kNs = 1'000'000'000;
// Nanoseconds a count may span (strictly inside +-kLimit), so that a sum with an epoch stays
// well inside int64.
inline constexpr std::int64_t kLimit = 4'000'000'000'000'000'000;

enum class Fault : std::uint8_t {
    None,
    NotFinite,    // a NaN or infinite count
    BeyondRange,  // a count of kLimit ns or more, or an instant beyond int64
    PastExpiry,   // civil instant past the leap-second list's expiry (the value is still given)
    BeyondYears,  // outside datetime's years 1 to 9999
};

// The Encoding's scale and offset, then its units in seconds: count = (raw * scale + offset) * unit.
struct CountScale {
    double scale = 1.0;
    double offset = 0.0;
    double unit = 1.0;
};

// Whole nanoseconds of a count of seconds held in a double: the whole seconds exactly, the
// fraction rounded to the nearest nanosecond, half to even.
Fault seconds_ns(double seconds, std::int64_t* out) noexcept;

// Whole nanoseconds of a raw count. A plain integer (scale 1, offset 0, unit 1) is exact;
// anything else is worked in doubles, one operation at a time, as Python does.
Fault count_ns(const CountScale& s, std::int64_t raw, std::int64_t* out) noexcept;
Fault count_ns(const CountScale& s, std::uint64_t raw, std::int64_t* out) noexcept;
Fault count_ns(const CountScale& s, double raw, std::int64_t* out) noexcept;

// Spans of constant TAI - UTC. Atomic instants from starts[i] (before the next start) take
// civil = atomic - offsets[i], capped at caps[i] (the last nanosecond before an inserted leap
// second); the first span also holds every earlier instant, the last every later one, and civil
// instants of the last span from `vouched` on lie past the list's expiry. All in nanoseconds.
struct LeapTable {
    const std::int64_t* starts;
    const std::int64_t* offsets;
    const std::int64_t* caps;  // count - 1 entries
    std::size_t count;         // at least one
    std::int64_t vouched;      // INT64_MAX: the list has no expiry
};

// Fills starts, offsets and caps (each `count` long) from the UTC second at which each TAI - UTC
// takes effect and that offset in seconds; false when they do not rise or do not fit.
bool leap_table_from_seconds(const std::int64_t* utc, const std::int64_t* offset_seconds, std::size_t count,
                             std::int64_t* starts, std::int64_t* offsets, std::int64_t* caps) noexcept;

// The span holding an atomic instant: the last one whose start is at or below it, else the first.
std::size_t leap_span(const LeapTable& t, std::int64_t atomic) noexcept;

// The civil instant of an atomic one; inside an inserted leap second, the nanosecond before it
// ends. Fault::PastExpiry (with *out set) when it lies past the list's expiry.
Fault civil_from_atomic(const LeapTable& t, std::int64_t atomic, std::int64_t* out) noexcept;

// A civil instant as the fields of a datetime, to the microsecond below.
struct Civil {
    std::int64_t year;
    int month, day, hour, minute, second, microsecond;
};

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, and back.
std::int64_t days_from_civil(std::int64_t year, int month, int day) noexcept;
void civil_from_days(std::int64_t days, std::int64_t* year, int* month, int* day) noexcept;

// The datetime fields of a civil instant; Fault::BeyondYears outside years 1 to 9999.
Fault civil_fields(std::int64_t civil, Civil* out) noexcept;

// A duration as (days, seconds, microseconds), as timedelta normalises it: microseconds floored,
// 0 <= seconds < 86400, 0 <= microseconds < 1000000.
void duration_fields(std::int64_t count, std::int64_t* days, int* seconds, int* microseconds) noexcept;

// Columns, as the package's NumPy code counts them (which read() has always given): an integer
// column without scale, offset or unit is exact while its count of seconds lies strictly inside
// +-kLimit / kNs; any other count, taken as a double through the same steps as count_ns, must be
// finite and inside those seconds before it is rounded, whole seconds exactly and the fraction to
// the nearest nanosecond, half to even. False for a count outside them.
template <class T>
bool column_count_ns(const CountScale& s, T raw, std::int64_t* out) noexcept {
    constexpr std::int64_t kSeconds = kLimit / kNs;
    const bool plain = s.scale == 1.0 && s.offset == 0.0 && s.unit == 1.0;
    if constexpr (std::is_integral_v<T>) {
        if (plain) {
            bool inside;
            if constexpr (std::is_signed_v<T>) {
                inside = -kSeconds < static_cast<std::int64_t>(raw) && static_cast<std::int64_t>(raw) < kSeconds;
            } else {
                inside = static_cast<std::uint64_t>(raw) < static_cast<std::uint64_t>(kSeconds);
            }
            if (inside) *out = static_cast<std::int64_t>(raw) * kNs;
            return inside;
        }
    }
    double x = static_cast<double>(raw);
    if (s.scale != 1.0 || s.offset != 0.0) {
        const double product = x * s.scale;
        x = product + s.offset;
    }
    if (s.unit != 1.0) x = x * s.unit;
    if (!(std::isfinite(x) && x > -static_cast<double>(kSeconds) && x < static_cast<double>(kSeconds))) return false;
    // floor() by truncation, which |x| < 4e9 makes exact (and cheaper than a call to floor).
    auto seconds = static_cast<std::int64_t>(x);
    if (static_cast<double>(seconds) > x) --seconds;
    const double fraction = (x - static_cast<double>(seconds)) * 1e9;  // in [0, 1e9]
    auto nanos = static_cast<std::int64_t>(fraction);
    const double rest = fraction - static_cast<double>(nanos);
    if (rest > 0.5 || (rest == 0.5 && (nanos & 1) != 0)) ++nanos;
    *out = seconds * kNs + nanos;
    return true;
}

// What a column of times held, beyond its values.
struct ColumnReport {
    std::size_t missing = 0;  // rows whose count is outside the range (their value is INT64_MIN)
    // The latest civil instant of an atomic column, counting a missing row as a count of 0.
    std::int64_t latest = std::numeric_limits<std::int64_t>::min();
};

// Adds the nanoseconds of `count` raw counts to sum[i] (nothing where a count is out of range,
// and bad[i] set there); false when a sum passes int64.
template <class T>
bool add_counts(const CountScale& s, const T* raw, std::size_t count, std::int64_t* sum, std::uint8_t* bad) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        std::int64_t ns = 0;
        if (!column_count_ns(s, raw[i], &ns)) {
            bad[i] = 1;
            continue;
        }
        if (__builtin_add_overflow(sum[i], ns, &sum[i])) return false;
    }
    return true;
}

// The civil instants (ns from 1970) of `count` sums of counts from an epoch at `origin` (through
// `leaps` when it is atomic, else nullptr), in place, or with `relative` the sums themselves;
// INT64_MIN (NaT) where bad[i] is set (the sum of its other counts still counting for the latest
// instant). False when an instant passes int64 (the sums are then to be dropped).
inline bool instants(bool relative, std::int64_t origin, const LeapTable* leaps, std::int64_t* sums,
                     const std::uint8_t* bad, std::size_t count, ColumnReport* report) noexcept {
    ColumnReport r;
    for (std::size_t i = 0; i < count; ++i) {
        r.missing += bad[i] != 0;
        std::int64_t instant = sums[i];
        if (!relative) {
            if (__builtin_add_overflow(origin, instant, &instant)) return false;
            if (leaps != nullptr) {
                if (civil_from_atomic(*leaps, instant, &instant) == Fault::BeyondRange) return false;
                if (instant > r.latest) r.latest = instant;
            }
        }
        sums[i] = bad[i] != 0 ? std::numeric_limits<std::int64_t>::min() : instant;
    }
    *report = r;
    return true;
}

}  // namespace bitrove::times
