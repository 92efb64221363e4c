/*
 * Turns raw time counts into whole nanoseconds, atomic instants into civil ones through a
 * leap-second table, and nanoseconds into calendar or duration fields. Counts whose scale, offset
 * and unit change nothing keep integer arithmetic if they arrive as integers; the rest go through
 * a double, and both routes hold the result strictly inside kLimit. The span lookup relies on the
 * rising starts that leap_table_from_seconds enforces. Day and microsecond splits round down
 * rather than towards zero, so instants before 1970 land in the right day. No state is kept
 * between calls.
 */
#include "core/times/times.hpp"

#include <cmath>
#include <limits>

namespace bitrove::times {

namespace {

constexpr std::int64_t kMicrosPerDay = std::int64_t{86400} * 1'000'000;

// Division rounding towards minus infinity, as Python's // does.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
    const std::int64_t q = a / b;
    // C++ division truncates towards zero, so an inexact quotient of operands with opposite signs
    // is one too high: -7 / 2 gives -3, corrected to -4.
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// A double in [0, 1e9] rounded to the nearest integer, half to even (Python's round()),
// whatever the floating-point rounding mode.
std::int64_t round_half_even(double f) noexcept {
    const double below = std::floor(f);
    const double rest = f - below;  // exact: below <= f < below + 1
    auto r = static_cast<std::int64_t>(below);
    // A tie moves up only from an odd integer: 2.5 stays 2, while 3.5 becomes 4.
    if (rest > 0.5 || (rest == 0.5 && (r & 1) != 0)) ++r;
    return r;
}

// Both ends are excluded, and *out is left untouched on a fault.
Fault within_limit(std::int64_t ns, std::int64_t* out) noexcept {
    if (!(-kLimit < ns && ns < kLimit)) return Fault::BeyondRange;
    *out = ns;
    return Fault::None;
}

bool is_plain(const CountScale& s) noexcept { return s.scale == 1.0 && s.offset == 0.0 && s.unit == 1.0; }

// The count in seconds of a value taken as a double: scale and offset, then the unit, each
// step a separate rounding as in Python.
Fault scaled_ns(const CountScale& s, double value, std::int64_t* out) noexcept {
    if (s.scale != 1.0 || s.offset != 0.0) {
        const double product = value * s.scale;
        value = product + s.offset;
    }
    if (s.unit != 1.0) value = value * s.unit;
    return seconds_ns(value, out);
}

}  // namespace

Fault seconds_ns(double seconds, std::int64_t* out) noexcept {
    if (!std::isfinite(seconds)) return Fault::NotFinite;
    const double whole = std::floor(seconds);
    // Beyond +-5e9 s the result is beyond kLimit whatever the fraction (and it fits int64 below).
    if (!(whole > -5e9 && whole < 5e9)) return Fault::BeyondRange;
    // Flooring keeps the fraction non-negative: -1.25 s splits into -2 and 0.75, giving
    // -2000000000 + 750000000 = -1250000000. A fraction that rounds up to 1000000000 simply
    // carries into the next second through the sum.
    const std::int64_t fraction = round_half_even((seconds - whole) * 1e9);
    return within_limit(static_cast<std::int64_t>(whole) * kNs + fraction, out);
}

Fault count_ns(const CountScale& s, std::int64_t raw, std::int64_t* out) noexcept {
    if (!is_plain(s)) return scaled_ns(s, static_cast<double>(raw), out);
    std::int64_t ns = 0;
    if (__builtin_mul_overflow(raw, kNs, &ns)) return Fault::BeyondRange;
    return within_limit(ns, out);
}

Fault count_ns(const CountScale& s, std::uint64_t raw, std::int64_t* out) noexcept {
    if (!is_plain(s)) return scaled_ns(s, static_cast<double>(raw), out);
    // Compared while still unsigned, so a huge count cannot turn negative in the cast below. The
    // largest count let through is 3999999999, whose product fits int64.
    if (raw >= static_cast<std::uint64_t>(kLimit / kNs)) return Fault::BeyondRange;
    return within_limit(static_cast<std::int64_t>(raw) * kNs, out);
}

Fault count_ns(const CountScale& s, double raw, std::int64_t* out) noexcept {
    if (is_plain(s)) return seconds_ns(raw, out);
    return scaled_ns(s, raw, out);
}

// A false return can leave the arrays partly filled, so they are usable only after true.
bool leap_table_from_seconds(const std::int64_t* utc, const std::int64_t* offset_seconds, std::size_t count,
                             std::int64_t* starts, std::int64_t* offsets, std::int64_t* caps) noexcept {
    if (count == 0) return false;
    for (std::size_t i = 0; i < count; ++i) {
        std::int64_t start = 0;
        if (__builtin_add_overflow(utc[i], offset_seconds[i], &start) ||
            __builtin_mul_overflow(start, kNs, &starts[i]) || __builtin_mul_overflow(offset_seconds[i], kNs, &offsets[i])) {
            return false;
        }
        if (i > 0) {
            if (!(starts[i - 1] < starts[i])) return false;
            // The cap is the civil nanosecond just before the new offset applies. With offsets 10
            // then 11 and the change at UTC second 200, the new span starts at atomic 211; atomic
            // 210.5 would give civil 200.5 and is held at 199.999999999.
            if (__builtin_mul_overflow(utc[i], kNs, &caps[i - 1])) return false;
            caps[i - 1] -= 1;
        }
    }
    return true;
}

std::size_t leap_span(const LeapTable& t, std::int64_t atomic) noexcept {
    // Most instants are recent: the last span is tried first, then a bisection.
    if (atomic >= t.starts[t.count - 1]) return t.count - 1;
    std::size_t lo = 0;
    // The last start is already known to lie above the instant, so it serves as the upper bound.
    // With starts 10, 20, 30 and instant 25, the search ends at lo = 2 and span 1 is returned.
    std::size_t hi = t.count - 1;
    while (lo < hi) {  // the first start above `atomic`
        const std::size_t mid = (lo + hi) / 2;
        if (atomic < t.starts[mid]) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo == 0 ? 0 : lo - 1;
}

Fault civil_from_atomic(const LeapTable& t, std::int64_t atomic, std::int64_t* out) noexcept {
    const std::size_t i = leap_span(t, atomic);
    std::int64_t civil = 0;
    if (__builtin_sub_overflow(atomic, t.offsets[i], &civil)) return Fault::BeyondRange;
    if (i + 1 < t.count) {
        *out = civil < t.caps[i] ? civil : t.caps[i];
        return Fault::None;
    }
    *out = civil;
    return civil >= t.vouched ? Fault::PastExpiry : Fault::None;
}

std::int64_t days_from_civil(std::int64_t year, int month, int day) noexcept {
    // Howard Hinnant's algorithm: years counted from March, in 400-year eras.
    year -= month <= 2;
    // Floored so that the year within the era stays in 0 to 399 for negative years too.
    const std::int64_t era = floor_div(year, 400);
    const std::int64_t yoe = year - era * 400;
    const std::int64_t mp = (month + 9) % 12;
    // March is month 0, which puts the leap day at the end of the year; (153 * mp + 2) / 5 is the
    // number of days before the month, 31 for April.
    const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(std::int64_t days, std::int64_t* year, int* month, int* day) noexcept {
    days += 719468;
    const std::int64_t era = floor_div(days, 146097);
    const std::int64_t doe = days - era * 146097;
    // Takes out the leap days so that dividing by 365 gives the year of the era. The final term
    // matters on the era's last day: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000
    // would give 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *year = yoe + era * 400 + (*month <= 2);
}

Fault civil_fields(std::int64_t civil, Civil* out) noexcept {
    const std::int64_t micros = floor_div(civil, 1000);
    const std::int64_t days = floor_div(micros, kMicrosPerDay);
    // Never negative after the floored division: civil -1 becomes day -1 with 86399999999
    // microseconds left, which is 23:59:59.999999 on 1969-12-31.
    std::int64_t rest = micros - days * kMicrosPerDay;
    Civil c{};
    civil_from_days(days, &c.year, &c.month, &c.day);
    if (c.year < 1 || c.year > 9999) return Fault::BeyondYears;
    c.microsecond = static_cast<int>(rest % 1'000'000);
    rest /= 1'000'000;
    c.second = static_cast<int>(rest % 60);
    c.minute = static_cast<int>(rest / 60 % 60);
    c.hour = static_cast<int>(rest / 3600);
    *out = c;
    return Fault::None;
}

void duration_fields(std::int64_t count, std::int64_t* days, int* seconds, int* microseconds) noexcept {
    // Only the days can be negative: a count of -1 gives -1 day, 86399 seconds and 999999
    // microseconds.
    const std::int64_t micros = floor_div(count, 1000);
    *days = floor_div(micros, kMicrosPerDay);
    const std::int64_t rest = micros - *days * kMicrosPerDay;
    *seconds = static_cast<int>(rest / 1'000'000);
    *microseconds = static_cast<int>(rest % 1'000'000);
}

}  // namespace bitrove::times
