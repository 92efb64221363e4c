// The time routines (src/core/times) against plain references: nanosecond counts in 128-bit
// integers (the double steps Python takes, then exact integer rounding of the fraction), a
// linear scan of the leap-second spans, and calendar dates counted day by day from 1970.
#include <cmath>
#include <cstring>
#include <limits>

#include "core/times/times.hpp"
#include "fuzz_input.hpp"

namespace {

using bitrove::fuzz::Input;
namespace times = bitrove::times;

constexpr __int128 kNs = 1'000'000'000;
constexpr __int128 kLimit = static_cast<__int128>(4'000'000'000) * kNs;

// floor(x) / x - floor(x) of a finite double as an exact 128-bit integer and the rest, for
// |x| < 2^100: x = m * 2^e with an integer m.
__int128 floor_of(double x) {
    int e = 0;
    const double f = std::frexp(x, &e);          // x = f * 2^e, 0.5 <= |f| < 1
    const auto m = static_cast<__int128>(std::ldexp(f, 53));  // exact: 53 bits
    e -= 53;
    if (e >= 0) return m << e;
    if (e <= -60) return m < 0 ? -1 : 0;
    const __int128 q = m >> (-e);                // arithmetic shift: floor
    return q;
}

// Python's round() of a double in [0, 1e9 + 1]: to the nearest integer, half to even, worked
// on its exact binary value.
__int128 round_half_even(double x) {
    int e = 0;
    const double f = std::frexp(x, &e);
    if (x == 0.0) return 0;
    const auto m = static_cast<__int128>(std::ldexp(f, 53));
    e -= 53;
    if (e >= 0) return m << e;
    if (e < -60) return 0;                        // below 2^-7: nearest is 0
    const int shift = -e;
    const __int128 q = m >> shift;
    const __int128 rest = m - (q << shift);
    const __int128 half = static_cast<__int128>(1) << (shift - 1);
    if (rest > half || (rest == half && (q & 1) != 0)) return q + 1;
    return q;
}

// times.nanoseconds of a float, in integers; false where it raises.
bool reference_seconds(double seconds, __int128* out) {
    if (!std::isfinite(seconds)) return false;
    if (std::fabs(seconds) >= 0x1p80) return false;  // far beyond the limit
    const __int128 whole = floor_of(seconds);
    const double fraction = (seconds - static_cast<double>(whole)) * 1e9;  // the double step Python takes
    const __int128 result = whole * kNs + round_half_even(fraction);
    if (!(-kLimit < result && result < kLimit)) return false;
    *out = result;
    return true;
}

// count_function of a raw value taken as a double (not plain, or a float raw value).
bool reference_scaled(const times::CountScale& s, double value, __int128* out) {
    if (s.scale != 1.0 || s.offset != 0.0) {
        const double product = value * s.scale;
        value = product + s.offset;
    }
    if (s.unit != 1.0) value = value * s.unit;
    return reference_seconds(value, out);
}

bool plain(const times::CountScale& s) { return s.scale == 1.0 && s.offset == 0.0 && s.unit == 1.0; }

// The column code's count (NumPy's steps): the count of seconds, as count_function takes it, must be
// finite and strictly inside +-4e9 s before it is rounded, the fraction half to even.
void check_column_count(const times::CountScale& s, double raw) {
    double value = raw;
    if (s.scale != 1.0 || s.offset != 0.0) {
        const double product = value * s.scale;
        value = product + s.offset;
    }
    if (s.unit != 1.0) value = value * s.unit;
    const bool ok = std::isfinite(value) && value > -4e9 && value < 4e9;
    std::int64_t got = 0;
    BITROVE_CHECK(times::column_count_ns(s, raw, &got) == ok);
    if (!ok) return;
    const __int128 whole = floor_of(value);
    const double fraction = (value - static_cast<double>(whole)) * 1e9;
    BITROVE_CHECK(got == whole * kNs + round_half_even(fraction));
}

void check_count(Input& in) {
    times::CountScale s;
    const std::uint8_t which = in.take<std::uint8_t>();
    if (which & 1) s.scale = in.take<double>();
    if (which & 2) s.offset = in.take<double>();
    if (which & 4) s.unit = in.take<double>();
    std::int64_t got = 0;
    __int128 want = 0;
    switch ((which >> 3) % 3) {
        case 0: {
            const auto raw = in.take<std::int64_t>();
            const bool ok = plain(s) ? (want = static_cast<__int128>(raw) * kNs, -kLimit < want && want < kLimit)
                                     : reference_scaled(s, static_cast<double>(raw), &want);
            const times::Fault fault = times::count_ns(s, raw, &got);
            BITROVE_CHECK((fault == times::Fault::None) == ok);
            if (ok) BITROVE_CHECK(got == want);
            break;
        }
        case 1: {
            const auto raw = in.take<std::uint64_t>();
            const bool ok = plain(s) ? (want = static_cast<__int128>(raw) * kNs, want < kLimit)
                                     : reference_scaled(s, static_cast<double>(raw), &want);
            const times::Fault fault = times::count_ns(s, raw, &got);
            BITROVE_CHECK((fault == times::Fault::None) == ok);
            if (ok) BITROVE_CHECK(got == want);
            break;
        }
        default: {
            const auto raw = in.take<double>();
            const bool ok = reference_scaled(s, raw, &want);
            const times::Fault fault = times::count_ns(s, raw, &got);
            BITROVE_CHECK((fault == times::Fault::None) == ok);
            if (ok) BITROVE_CHECK(got == want);
            if (!ok && fault != times::Fault::NotFinite) BITROVE_CHECK(fault == times::Fault::BeyondRange);
            check_column_count(s, raw);
        }
    }
}

void check_leaps(Input& in) {
    constexpr std::size_t kMax = 8;
    const std::size_t count = 1 + in.take<std::uint8_t>() % kMax;
    std::int64_t utc[kMax];
    std::int64_t offsets[kMax];
    std::int64_t at = in.take<std::int32_t>();
    for (std::size_t i = 0; i < count; ++i) {
        at += in.take<std::uint16_t>();              // rising, or equal (refused below)
        utc[i] = at;
        offsets[i] = in.take<std::int8_t>() % 4 + static_cast<std::int64_t>(i);
    }
    std::int64_t starts[kMax];
    std::int64_t offset_ns[kMax];
    std::int64_t caps[kMax];
    bool rising = true;
    for (std::size_t i = 1; i < count; ++i) rising = rising && utc[i - 1] + offsets[i - 1] < utc[i] + offsets[i];
    const bool made = times::leap_table_from_seconds(utc, offsets, count, starts, offset_ns, caps);
    BITROVE_CHECK(made == rising);
    if (!made) return;
    const std::int64_t vouched = (at + in.take<std::int16_t>()) * 1'000'000'000;
    const times::LeapTable table{starts, offset_ns, caps, count, vouched};
    for (int k = 0; k < 4; ++k) {
        // Near a span's start most of the time, where the caps and offsets meet.
        const std::size_t near = in.take<std::uint8_t>() % count;
        const std::int64_t atomic = (utc[near] + offsets[near]) * 1'000'000'000 +
                                    static_cast<std::int64_t>(in.take<std::int32_t>()) * 1000 + in.take<std::int16_t>();
        std::size_t i = 0;  // the naive scan: the last span whose start is at or below
        for (std::size_t j = 0; j < count; ++j) {
            if (static_cast<__int128>(utc[j] + offsets[j]) * kNs <= atomic) i = j;
        }
        BITROVE_CHECK(times::leap_span(table, atomic) == i);
        __int128 civil = atomic - static_cast<__int128>(offsets[i]) * kNs;
        bool past = false;
        if (i + 1 < count) {
            const __int128 cap = static_cast<__int128>(utc[i + 1]) * kNs - 1;
            if (civil > cap) civil = cap;
        } else {
            past = civil >= vouched;
        }
        std::int64_t got = 0;
        const times::Fault fault = times::civil_from_atomic(table, atomic, &got);
        BITROVE_CHECK(fault == (past ? times::Fault::PastExpiry : times::Fault::None));
        BITROVE_CHECK(got == civil);
    }
}

bool leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int month_days(std::int64_t y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return days[m - 1] + (m == 2 && leap_year(y));
}

// The date `days` after 1970-01-01, counted year by year and month by month.
void naive_date(std::int64_t days, std::int64_t* year, int* month, int* day) {
    std::int64_t y = 1970;
    while (days < 0) days += 365 + leap_year(--y);
    while (days >= 365 + leap_year(y)) days -= 365 + leap_year(y++);
    int m = 1;
    while (days >= month_days(y, m)) days -= month_days(y, m++);
    *year = y;
    *month = m;
    *day = static_cast<int>(days) + 1;
}

__int128 floor_div(__int128 a, __int128 b) {
    const __int128 q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

void check_calendar(Input& in) {
    const auto civil = in.take<std::int64_t>();
    const __int128 micros = floor_div(civil, 1000);
    const __int128 days = floor_div(micros, static_cast<__int128>(86400) * 1'000'000);
    const auto rest = static_cast<std::int64_t>(micros - days * 86400 * 1'000'000);
    std::int64_t year = 0;
    int month = 0;
    int day = 0;
    naive_date(static_cast<std::int64_t>(days), &year, &month, &day);
    times::Civil c{};
    BITROVE_CHECK(times::civil_fields(civil, &c) == times::Fault::None);  // int64 ns: years 1677 to 2262
    BITROVE_CHECK(c.year == year && c.month == month && c.day == day);
    BITROVE_CHECK(c.hour == rest / 3'600'000'000 && c.minute == rest / 60'000'000 % 60);
    BITROVE_CHECK(c.second == rest / 1'000'000 % 60 && c.microsecond == rest % 1'000'000);
    BITROVE_CHECK(times::days_from_civil(year, month, day) == static_cast<std::int64_t>(days));

    std::int64_t d = 0;
    int seconds = 0;
    int us = 0;
    times::duration_fields(civil, &d, &seconds, &us);
    BITROVE_CHECK(d == static_cast<std::int64_t>(days) && seconds == rest / 1'000'000 && us == rest % 1'000'000);

    // Dates across every year datetime holds, and beyond: there and back.
    const std::int64_t any_day = in.take<std::int32_t>() % 4'000'000;
    std::int64_t y = 0;
    int mo = 0;
    int da = 0;
    times::civil_from_days(any_day, &y, &mo, &da);
    BITROVE_CHECK(mo >= 1 && mo <= 12 && da >= 1 && da <= month_days(y, mo));
    BITROVE_CHECK(times::days_from_civil(y, mo, da) == any_day);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    switch (in.take<std::uint8_t>() % 3) {
        case 0: check_count(in); break;
        case 1: check_leaps(in); break;
        default: check_calendar(in); break;
    }
    return 0;
}
