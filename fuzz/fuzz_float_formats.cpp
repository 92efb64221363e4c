// The MIL-STD-1750A, IBM, DEC and TI conversions on arbitrary patterns and doubles, every
// format per input. Properties: decoding fails only for the DEC reserved operand, ignores
// the bits above the width and gives a finite value that encodes back to a pattern decoding
// to the same value (or to zero when tiny); normalised patterns of the formats that decode
// exactly come back unchanged; encoding any double (NaN, infinities and subnormals
// included) fails only as it should and otherwise lands within half a unit of the format's
// precision, on a pattern that encodes to itself.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/float_formats/float_formats.hpp"
#include "fuzz_input.hpp"

using namespace bitrove;
using namespace bitrove::float_formats;

namespace {

// What the harness knows of each format beyond the table, in table order.
struct Facts {
    int precision;              // least significant bits of a normalised value
    bool decode_rounds;         // some patterns have more significant bits than a double
    bool (*normalised)(std::uint64_t pattern);
    bool (*reserved)(std::uint64_t pattern);
};

constexpr bool never(std::uint64_t) { return false; }
constexpr bool top_bits_differ(std::uint64_t p, int bits) { return ((p >> (bits - 1)) & 1) != ((p >> (bits - 2)) & 1); }
constexpr bool dec_exponent_zero(std::uint64_t p, int exponent_shift, std::uint64_t exponent_mask) {
    return ((p >> exponent_shift) & exponent_mask) == 0;
}

constexpr Facts kFacts[] = {
    {23, false, [](std::uint64_t p) { return top_bits_differ(p, 32); }, never},
    {39, false, [](std::uint64_t p) { return top_bits_differ(p, 48); }, never},
    {21, false, [](std::uint64_t p) { return ((p >> 20) & 0xF) != 0; }, never},
    {53, true, [](std::uint64_t p) { return ((p >> 52) & 0xF) != 0; }, never},
    {24, false, [](std::uint64_t p) { return !dec_exponent_zero(p, 23, 0xFF); },
     [](std::uint64_t p) { return dec_exponent_zero(p, 23, 0xFF) && ((p >> 31) & 1) != 0; }},
    {53, true, [](std::uint64_t p) { return !dec_exponent_zero(p, 55, 0xFF); },
     [](std::uint64_t p) { return dec_exponent_zero(p, 55, 0xFF) && (p >> 63) != 0; }},
    {53, true, [](std::uint64_t p) { return !dec_exponent_zero(p, 52, 0x7FF); },
     [](std::uint64_t p) { return dec_exponent_zero(p, 52, 0x7FF) && (p >> 63) != 0; }},
    {24, false, [](std::uint64_t p) { return ((p >> 24) & 0xFF) != 0x80; }, never},
    {32, false, [](std::uint64_t p) { return ((p >> 32) & 0xFF) != 0x80; }, never},
};
static_assert(std::size(kFacts) == kFormatCount);

std::uint64_t width_mask(std::uint32_t bits) { return bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1; }

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void check_pattern(const FormatRow& row, const Facts& facts, std::uint64_t raw, std::uint64_t junk) {
    const std::uint64_t pattern = raw & width_mask(row.bits);
    const Decoded decoded = row.decode(pattern);
    const Decoded with_junk = row.decode(pattern | (junk & ~width_mask(row.bits)));
    BITROVE_CHECK(with_junk.fault == decoded.fault && same_bits(with_junk.value, decoded.value));
    BITROVE_CHECK((decoded.fault == Fault::ReservedOperand) == facts.reserved(pattern));
    if (decoded.fault != Fault::None) {
        BITROVE_CHECK(decoded.fault == Fault::ReservedOperand);
        BITROVE_CHECK(!decode_float(row.format, pattern).ok());
        return;
    }
    const double value = decoded.value;
    BITROVE_CHECK(std::isfinite(value));
    const Encoded encoded = row.encode(value);
    if (encoded.fault != Fault::None) {
        // Only a value rounded up past the largest one by decoding lies beyond the range.
        BITROVE_CHECK(encoded.fault == Fault::OutOfRange && facts.decode_rounds);
        return;
    }
    BITROVE_CHECK((encoded.pattern & ~width_mask(row.bits)) == 0);
    const Decoded again = row.decode(encoded.pattern);
    BITROVE_CHECK(again.fault == Fault::None);
    BITROVE_CHECK(again.value == value || (again.value == 0 && std::fabs(value) < 0x1p-126));
    if (facts.normalised(pattern) && !facts.decode_rounds) BITROVE_CHECK(encoded.pattern == pattern);
}

void check_value(const FormatRow& row, const Facts& facts, double value) {
    const Encoded encoded = row.encode(value);
    const Result<std::uint64_t> result = encode_float(row.format, value);
    BITROVE_CHECK(result.ok() == (encoded.fault == Fault::None));
    if (std::isnan(value)) {
        BITROVE_CHECK(encoded.fault == Fault::NotANumber);
        return;
    }
    if (std::isinf(value)) {
        BITROVE_CHECK(encoded.fault == Fault::Infinite);
        return;
    }
    if (encoded.fault != Fault::None) {
        BITROVE_CHECK(encoded.fault == Fault::OutOfRange && std::fabs(value) >= 0x1p126);
        BITROVE_CHECK(result.error().kind == ErrorKind::ValueError && !result.error().message.empty());
        return;
    }
    BITROVE_CHECK(*result == encoded.pattern);
    BITROVE_CHECK((encoded.pattern & ~width_mask(row.bits)) == 0);
    const Decoded decoded = row.decode(encoded.pattern);
    BITROVE_CHECK(decoded.fault == Fault::None);
    const double got = decoded.value;
    if (got == 0) {  // flushed: only below every format's smallest magnitude
        BITROVE_CHECK(std::fabs(value) < 0x1p-126);
        return;
    }
    BITROVE_CHECK(std::signbit(got) == std::signbit(value));
    // Within half a unit in the last place; got and value are within a factor 2, so the
    // difference is exact.
    BITROVE_CHECK(std::fabs(got - value) <= std::ldexp(std::fabs(value), -facts.precision) || got == value);
    // Encoding is idempotent: the result is a pattern the format produces.
    const Encoded again = row.encode(got);
    BITROVE_CHECK(again.fault == Fault::None && again.pattern == encoded.pattern);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const auto pattern = in.take<std::uint64_t>();
    const auto junk = in.take<std::uint64_t>();
    const auto value = in.take<double>();
    for (std::size_t i = 0; i < kFormatCount; ++i) {
        check_pattern(kFormats[i], kFacts[i], pattern, junk);
        check_value(kFormats[i], kFacts[i], value);
    }
    return 0;
}
