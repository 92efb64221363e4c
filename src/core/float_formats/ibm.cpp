// IBM hexadecimal floats: a sign, a 7-bit exponent in excess 64 and a fraction F of 24
// (f32) or 56 (f64) bits with no hidden bit; value (-1)^S * F / 2^n * 16^(E-64).
#include "core/float_formats/binary64.hpp"

namespace bitrove::float_formats {

namespace {

using namespace detail;

// Exact for f32; f64 fractions of more than 53 bits round to nearest, ties to even.
template <int FractionBits>
Decoded decode_ibm(std::uint64_t pattern) noexcept {
    const bool negative = ((pattern >> (FractionBits + 7)) & 1) != 0;
    const auto e = static_cast<int>((pattern >> FractionBits) & 0x7F);
    const std::uint64_t f = pattern & low_mask(FractionBits);
    return {compose(negative, f, 4 * (e - 64) - FractionBits), Fault::None};
}

// The fraction is normalised to a non-zero first hex digit, so its precision is the bits
// from its leading 1 on: FractionBits - 3 to FractionBits.
template <int FractionBits>
Encoded encode_ibm(double value) noexcept {
    if (!std::isfinite(value)) return {0, non_finite_fault(value)};
    if (value == 0) return {0, Fault::None};
    const Binary b = unpack(value);
    const int top = b.exponent + 52;  // 2^top <= |value| < 2^(top+1)
    int h = (top >> 2) + 1;            // 16^(h-1) <= |value| < 16^h
    const int precision = top - 4 * h + FractionBits + 1;
    const Rounded r = round_to_precision(b, precision);
    // r.exponent is 4h - FractionBits, or one more when rounding carried to a power of two.
    std::uint64_t f = r.significand << (r.exponent - (4 * h - FractionBits));
    if ((f >> FractionBits) != 0) {  // carried into the next hex digit
        f >>= 4;
        ++h;
    }
    const int e = h + 64;
    if (e > 127) return {0, Fault::OutOfRange};
    if (e < 0) return {0, Fault::None};  // below the smallest normalised magnitude: zero
    return {(std::uint64_t{b.negative} << (FractionBits + 7)) | (static_cast<std::uint64_t>(e) << FractionBits) | f,
            Fault::None};
}

}  // namespace

Decoded decode_ibm_f32(std::uint64_t pattern) noexcept { return decode_ibm<24>(pattern); }
Decoded decode_ibm_f64(std::uint64_t pattern) noexcept { return decode_ibm<56>(pattern); }
Encoded encode_ibm_f32(double value) noexcept { return encode_ibm<24>(value); }
Encoded encode_ibm_f64(double value) noexcept { return encode_ibm<56>(value); }

}  // namespace bitrove::float_formats
