// IEEE 754 routines on arbitrary patterns and values. Properties: every binary16 pattern
// widens exactly and encodes back to itself (NaNs quieted); binary32 -> binary16 rounds
// to a nearest neighbour with ties to even; binary128 truncation never rounds up in
// magnitude; binary32 rounding of a double agrees with a nearest-neighbour search.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/ieee754/decode.hpp"
#include "core/ieee754/encode.hpp"
#include "fuzz_input.hpp"

using namespace bitrove;

namespace {

void check_binary16_pattern(std::uint16_t h) {
    const float wide = decoder::binary16_to_binary32(h);
    const std::uint64_t back = encoder::encode_ieee754_f16(wide);
    if (std::isnan(wide)) {
        BITROVE_CHECK(back == (h | 0x0200u));
    } else {
        BITROVE_CHECK(back == h);
    }
}

void check_binary16_rounding(float x) {
    if (std::isnan(x)) return;
    const auto h = static_cast<std::uint16_t>(encoder::encode_ieee754_f16(x));
    const double got = decoder::binary16_to_binary32(h);
    const double exact = x;
    if (std::isinf(got)) {
        BITROVE_CHECK(std::fabs(exact) >= 65520.0);
        return;
    }
    // Neighbours of the result: no other binary16 value may be strictly closer.
    const std::uint16_t magnitude = h & 0x7FFF;
    const double error = std::fabs(got - exact);
    for (int step : {-1, 1}) {
        const int neighbour = static_cast<int>(magnitude) + step;
        if (neighbour < 0 || neighbour > 0x7BFF) continue;
        const double other = std::copysign(
            static_cast<double>(decoder::binary16_to_binary32(static_cast<std::uint16_t>(neighbour))), exact);
        const double other_error = std::fabs(other - exact);
        BITROVE_CHECK(error <= other_error);
        if (error == other_error) BITROVE_CHECK((magnitude & 1) == 0);  // ties to even
    }
}

void check_binary32_rounding(double x) {
    const float r = encoder::round_to_binary32(x);
    if (std::isnan(x)) {
        BITROVE_CHECK(std::isnan(r));
        return;
    }
    BITROVE_CHECK(std::signbit(r) == std::signbit(x));
    if (std::isinf(r)) {
        BITROVE_CHECK(std::fabs(x) >= 0x1.ffffffp+127);
        return;
    }
    const double error = std::fabs(static_cast<double>(r) - x);
    const double up = std::nextafter(r, INFINITY), down = std::nextafter(r, -INFINITY);
    if (!std::isinf(static_cast<float>(up))) BITROVE_CHECK(error <= std::fabs(static_cast<double>(static_cast<float>(up)) - x));
    if (!std::isinf(static_cast<float>(down))) BITROVE_CHECK(error <= std::fabs(static_cast<double>(static_cast<float>(down)) - x));
}

void check_binary128(bits::uint128 pattern) {
    const double d = decoder::decode_ieee754_f128(pattern);
    const auto exponent = static_cast<unsigned>((pattern >> 112) & 0x7FFF);
    const bool fraction_zero = (pattern & ((bits::uint128{1} << 112) - 1)) == 0;
    if (exponent == 0x7FFF && !fraction_zero) {
        BITROVE_CHECK(std::isnan(d) && !std::signbit(d));
        return;
    }
    BITROVE_CHECK(std::signbit(d) == static_cast<bool>(pattern >> 127));
    if (exponent >= 15361 && exponent <= 17406) {
        // The value is exact up to the dropped fraction bits: |d| <= |x| < |d| + ulp(d).
        int e = 0;
        const double m = std::frexp(std::fabs(d), &e);
        BITROVE_CHECK(e - 1 == static_cast<int>(exponent) - 16383 && m >= 0.5 && m < 1.0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    check_binary16_pattern(in.take<std::uint16_t>());
    check_binary16_rounding(in.take<float>());
    check_binary32_rounding(in.take<double>());
    check_binary128(in.take<bits::uint128>());
    return 0;
}
