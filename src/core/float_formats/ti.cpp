// TI TMS320C3x floats: an 8-bit two's-complement exponent e, a sign s and a fraction f of
// 23 (f32) or 31 (f40) bits, from the top. e = -128 is zero; otherwise the value is
// (1 + 0.f) * 2^e for s = 0 and (-2 + 0.f) * 2^e for s = 1.
#include "core/float_formats/binary64.hpp"

namespace bitrove::float_formats {

namespace {

using namespace detail;

// Decoding is exact: significands of at most 32 bits, exponents far inside binary64's range.
template <int FractionBits>
Decoded decode_ti(std::uint64_t pattern) noexcept {
    const auto e = static_cast<int>(sign_extend(pattern >> (FractionBits + 1), 8));
    if (e == -128) return {0.0, Fault::None};
    const bool negative = ((pattern >> FractionBits) & 1) != 0;
    const std::uint64_t f = pattern & low_mask(FractionBits);
    const std::uint64_t one = std::uint64_t{1} << FractionBits;
    // (1 + f/2^n) * 2^e = (2^n + f) * 2^(e-n);  (-2 + f/2^n) * 2^e = -(2^(n+1) - f) * 2^(e-n)
    const std::uint64_t m = negative ? 2 * one - f : one + f;
    return {compose(negative, m, e - FractionBits), Fault::None};
}

// Positive significands run over [2^n, 2^(n+1)) and negative magnitudes over (2^n, 2^(n+1)]
// (n = FractionBits): the same magnitudes, so both signs round alike and a rounded -2^n is
// written -2 * 2^(e-1).
template <int FractionBits>
Encoded encode_ti(double value) noexcept {
    constexpr int precision = FractionBits + 1;
    constexpr std::uint64_t zero = std::uint64_t{0x80} << precision;
    if (!std::isfinite(value)) return {zero, non_finite_fault(value)};
    if (value == 0) return {zero, Fault::None};
    const Binary b = unpack(value);
    const Rounded r = round_to_precision(b, precision);
    const std::uint64_t one = std::uint64_t{1} << FractionBits;
    int e = r.exponent + FractionBits;
    std::uint64_t f = r.significand - one;
    if (b.negative) {
        if (r.significand == one) {
            f = 0;
            --e;
        } else {
            f = 2 * one - r.significand;
        }
    }
    if (e > 127) return {zero, Fault::OutOfRange};
    if (e < -127) return {zero, Fault::None};  // below the smallest normalised magnitude: zero
    const std::uint64_t exponent = static_cast<std::uint64_t>(e) & 0xFF;
    return {(exponent << precision) | (std::uint64_t{b.negative} << FractionBits) | f, Fault::None};
}

}  // namespace

Decoded decode_ti_f32(std::uint64_t pattern) noexcept { return decode_ti<23>(pattern); }
Decoded decode_ti_f40(std::uint64_t pattern) noexcept { return decode_ti<31>(pattern); }
Encoded encode_ti_f32(double value) noexcept { return encode_ti<23>(value); }
Encoded encode_ti_f40(double value) noexcept { return encode_ti<31>(value); }

}  // namespace bitrove::float_formats
