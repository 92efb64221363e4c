// DEC (VAX) floats as the logical pattern: a sign, an exponent E in excess 2^(k-1) and a
// fraction F with a hidden leading 1 after the point; value (-1)^S * 0.1F * 2^(E - bias).
// F: k = 8, 23-bit F; D: k = 8, 55-bit F; G: k = 11, 52-bit F. E = 0 is zero for S = 0
// and the reserved operand for S = 1.
#include "core/float_formats/binary64.hpp"

namespace bitrove::float_formats {

namespace {

using namespace detail;

// Exact for F and for G above 2^-1022; D's 56-bit significands and G's lowest values round
// to nearest, ties to even.
template <int ExponentBits, int FractionBits>
Decoded decode_dec(std::uint64_t pattern) noexcept {
    constexpr int bias = 1 << (ExponentBits - 1);
    const bool negative = ((pattern >> (ExponentBits + FractionBits)) & 1) != 0;
    const auto e = static_cast<int>((pattern >> FractionBits) & low_mask(ExponentBits));
    if (e == 0) return {0.0, negative ? Fault::ReservedOperand : Fault::None};
    const std::uint64_t significand = (pattern & low_mask(FractionBits)) | (std::uint64_t{1} << FractionBits);
    return {compose(negative, significand, e - bias - FractionBits - 1), Fault::None};
}

template <int ExponentBits, int FractionBits>
Encoded encode_dec(double value) noexcept {
    constexpr int bias = 1 << (ExponentBits - 1);
    if (!std::isfinite(value)) return {0, non_finite_fault(value)};
    if (value == 0) return {0, Fault::None};
    const Binary b = unpack(value);
    const Rounded r = round_to_precision(b, FractionBits + 1);
    const int e = r.exponent + FractionBits + 1 + bias;
    if (e >= 2 * bias) return {0, Fault::OutOfRange};
    if (e < 1) return {0, Fault::None};  // below the smallest normalised magnitude: zero
    return {(std::uint64_t{b.negative} << (ExponentBits + FractionBits)) |
                (static_cast<std::uint64_t>(e) << FractionBits) | (r.significand & low_mask(FractionBits)),
            Fault::None};
}

}  // namespace

Decoded decode_dec_f32(std::uint64_t pattern) noexcept { return decode_dec<8, 23>(pattern); }
Decoded decode_dec_f64(std::uint64_t pattern) noexcept { return decode_dec<8, 55>(pattern); }
Decoded decode_dec_g_f64(std::uint64_t pattern) noexcept { return decode_dec<11, 52>(pattern); }
Encoded encode_dec_f32(double value) noexcept { return encode_dec<8, 23>(value); }
Encoded encode_dec_f64(double value) noexcept { return encode_dec<8, 55>(value); }
Encoded encode_dec_g_f64(double value) noexcept { return encode_dec<11, 52>(value); }

}  // namespace bitrove::float_formats
