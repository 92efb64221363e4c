// MIL-STD-1750A floats: a two's-complement fraction M of 24 (f32) or 40 (f48) bits and an
// 8-bit two's-complement exponent E; value M / 2^(width-1) * 2^E. f32 holds M then E; f48
// holds the high 24 bits of M, then E, then the low 16 bits of M.
#include "core/float_formats/binary64.hpp"

namespace bitrove::float_formats {

namespace {

using namespace detail;

// M, E -> nearest double (exact: |M| <= 2^39 and the exponents stay inside binary64's range).
template <int FractionBits>
Decoded decode_parts(std::uint64_t fraction, std::uint64_t exponent) noexcept {
    const std::int64_t m = sign_extend(fraction, FractionBits);
    const auto e = static_cast<int>(sign_extend(exponent, 8));
    return {compose(m < 0, magnitude(m), e - (FractionBits - 1)), Fault::None};
}

struct Parts {
    std::uint64_t fraction;  // FractionBits bits of two's complement
    std::uint64_t exponent;  // 8 bits of two's complement
};

// The normalised M, E of a finite value into *out (left as is for zero), or a fault.
// Positive M run over [2^(p-1), 2^p) and negative |M| over (2^(p-1), 2^p] (p = FractionBits
// - 1): the same magnitudes, so both signs round alike and a rounded -2^(p-1) is written
// -2^p, E - 1.
template <int FractionBits>
Fault encode_parts(double value, Parts* out) noexcept {
    constexpr int precision = FractionBits - 1;
    if (!std::isfinite(value)) return non_finite_fault(value);
    if (value == 0) return Fault::None;
    const Binary b = unpack(value);
    const Rounded r = round_to_precision(b, precision);
    std::uint64_t m = r.significand;
    int e = r.exponent + precision;
    if (b.negative && m == (std::uint64_t{1} << (precision - 1))) {
        m <<= 1;
        --e;
    }
    if (e > 127) return Fault::OutOfRange;
    if (e < -128) return Fault::None;  // below the smallest normalised magnitude: zero
    out->fraction = (b.negative ? std::uint64_t{0} - m : m) & low_mask(FractionBits);
    out->exponent = static_cast<std::uint64_t>(e) & 0xFF;
    return Fault::None;
}

}  // namespace

Decoded decode_mil_std_1750a_f32(std::uint64_t pattern) noexcept {
    return decode_parts<24>(pattern >> 8, pattern);
}

Decoded decode_mil_std_1750a_f48(std::uint64_t pattern) noexcept {
    const std::uint64_t fraction = (((pattern >> 24) & 0xFFFFFF) << 16) | (pattern & 0xFFFF);
    return decode_parts<40>(fraction, pattern >> 16);
}

Encoded encode_mil_std_1750a_f32(double value) noexcept {
    Parts parts{0, 0};
    const Fault fault = encode_parts<24>(value, &parts);
    return {(parts.fraction << 8) | parts.exponent, fault};
}

Encoded encode_mil_std_1750a_f48(double value) noexcept {
    Parts parts{0, 0};
    const Fault fault = encode_parts<40>(value, &parts);
    return {((parts.fraction >> 16) << 24) | (parts.exponent << 16) | (parts.fraction & 0xFFFF), fault};
}

}  // namespace bitrove::float_formats
