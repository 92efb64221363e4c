// Comparisons of a raw value (a 64-bit integer or a double) with a double, exact for every
// pair: an integer is not rounded to a double first, as Python's int/float comparisons are
// not. Converting first would make 2**53 + 1 equal to 2.0**53.
#pragma once

#include <cstdint>
#include <type_traits>

namespace bitrove::calibrate {

// The order of x and y: -1 (x < y), 0 (equal), 1 (x > y), or 2 (unordered: one is NaN).
template <class T>
int order(T x, double y) noexcept {
    if constexpr (std::is_floating_point_v<T>) {
        const double dx = static_cast<double>(x);
        if (dx < y) return -1;
        if (dx > y) return 1;
        return dx == y ? 0 : 2;
    } else {
        if (y != y) return 2;
        // Rounding is monotonic, so a rounded x that differs from y orders x too.
        const double dx = static_cast<double>(x);
        if (dx < y) return -1;
        if (dx > y) return 1;
        // Equal once rounded: y is a whole number next to x, within the range of T or just past its top.
        if constexpr (std::is_signed_v<T>) {
            if (y >= 9223372036854775808.0) return -1;
            const auto whole = static_cast<std::int64_t>(y);
            return x < whole ? -1 : x > whole ? 1 : 0;
        } else {
            if (y >= 18446744073709551616.0) return -1;
            const auto whole = static_cast<std::uint64_t>(y);
            return x < whole ? -1 : x > whole ? 1 : 0;
        }
    }
}

// x < y exactly.
template <class T>
bool less(T x, double y) noexcept {
    return order(x, y) == -1;
}

// y <= x exactly (false when either is NaN).
template <class T>
bool at_least(T x, double y) noexcept {
    const int o = order(x, y);
    return o == 0 || o == 1;
}

// x <= y exactly (false when either is NaN).
template <class T>
bool at_most(T x, double y) noexcept {
    const int o = order(x, y);
    return o == 0 || o == -1;
}

}  // namespace bitrove::calibrate
