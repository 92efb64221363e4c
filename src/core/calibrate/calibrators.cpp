// The calibrators' out-of-line routines.
#include "core/calibrate/calibrators.hpp"

namespace bitrove::calibrate {

double polynomial(const Polynomial& p, double raw) noexcept {
    // One rounding per operation, as in Python: the product and the sum stay separate
    // statements so that no compiler fuses them into one multiply-add.
    double total = 0.0;
    for (std::size_t k = p.count; k-- > 0;) {
        const double product = total * raw;
        total = product + p.coefficients[k];
    }
    return total;
}

std::size_t enumeration_position(const Enumeration& e, std::int64_t raw) noexcept {
    if (e.count == 0) return kNotListed;
    if (e.dense != nullptr) {
        if (raw < e.values[0] || raw > e.values[e.count - 1]) return kNotListed;
        return e.dense[static_cast<std::uint64_t>(raw) - static_cast<std::uint64_t>(e.values[0])];
    }
    std::size_t lo = 0;
    std::size_t hi = e.count;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (e.values[mid] < raw) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo < e.count && e.values[lo] == raw ? lo : kNotListed;
}

std::size_t enumeration_position(const Enumeration& e, std::uint64_t raw) noexcept {
    if (raw > static_cast<std::uint64_t>(INT64_MAX)) return kNotListed;  // every listed value fits in 64 signed bits
    return enumeration_position(e, static_cast<std::int64_t>(raw));
}

std::size_t enumeration_position(const Enumeration& e, double raw) noexcept {
    // Whole numbers within the signed 64-bit range only (NaN fails both tests).
    if (!(raw >= -9223372036854775808.0 && raw < 9223372036854775808.0)) return kNotListed;
    const auto whole = static_cast<std::int64_t>(raw);
    if (static_cast<double>(whole) != raw) return kNotListed;
    return enumeration_position(e, whole);
}

}  // namespace bitrove::calibrate
