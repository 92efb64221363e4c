// Binary integer and BCD routines on arbitrary value, pattern, width and signed flag.
// Properties: a successful encode fits its width and decodes back to the value; the
// decoders never fail for binary integers and agree with plain arithmetic; field bytes
// hold the pattern right-aligned and reversal is an involution.
#include <cstdio>
#include <cstdlib>

#include "core/bcd/decode.hpp"
#include "core/integer/decode.hpp"
#include "core/bcd/encode.hpp"
#include "core/integer/encode.hpp"
#include "fuzz_input.hpp"

using namespace bitrove;

namespace {

// A clear top bit gives widths 0 to 131, so both the valid widths and refusals on either side come
// up often: raw 133 gives 1. A set top bit keeps the low 31 bits as they are.
std::uint32_t pick_width(std::uint32_t raw) {
    // Mostly the interesting range, sometimes anything an unsigned 32-bit width can be.
    return (raw & 0x80000000u) ? raw & 0x7FFFFFFFu : raw % 132;
}

void check_binary(std::int64_t value, std::uint32_t bits) {
    const bool width_ok = bits >= 1 && bits <= 64;
    // The order of the tests keeps the shift count in 0 to 62: widths of 64 and up never reach the
    // shift, and width 0 stops before bits - 1 wraps. For 8 bits the range is -128 to 127.
    const bool fits = bits >= 64 || (bits >= 1 && value >= -(std::int64_t{1} << (bits - 1)) &&
                                     value < (std::int64_t{1} << (bits - 1)));
    auto twos = encoder::encode_twos_complement(value, bits);
    // Checked in both directions, so a wrong refusal fails as surely as a wrong success. The two
    // encodings below are checked only when they succeed.
    BITROVE_CHECK(twos.ok() == (width_ok && fits));
    if (twos) {
        BITROVE_CHECK((*twos & ~bits::low_mask(bits)) == 0);
        BITROVE_CHECK(decoder::decode_twos_complement(*twos, bits) == value);
    }
    if (auto p = encoder::encode_ones_complement(value, bits)) {
        BITROVE_CHECK((*p & ~bits::low_mask(bits)) == 0);
        BITROVE_CHECK(decoder::decode_ones_complement(*p, bits) == value);
        // Ones' complement also has an all-ones zero, which the round trip alone could not tell
        // apart; the encoder must give the all-zero form.
        if (value == 0) BITROVE_CHECK(*p == 0);
    }
    if (auto p = encoder::encode_sign_magnitude(value, bits)) {
        BITROVE_CHECK((*p & ~bits::low_mask(bits)) == 0);
        BITROVE_CHECK(decoder::decode_sign_magnitude(*p, bits) == value);
        if (value == 0) BITROVE_CHECK(*p == 0);
    }
}

// A refusal passes without a check here; only a successful encode has to fit its width and decode
// back under the same signed flag.
void check_bcd(std::int64_t value, std::uint32_t bits, bool is_signed) {
    if (auto p = encoder::encode_packed_bcd(value, bits, is_signed)) {
        BITROVE_CHECK(bits >= 4 && bits <= 64);
        BITROVE_CHECK((*p & ~bits::low_mask(bits)) == 0);
        auto back = decoder::decode_packed_bcd(*p, bits, is_signed);
        BITROVE_CHECK(back && *back == value);
    }
    if (auto p = encoder::encode_unpacked_bcd(value, bits, is_signed)) {
        BITROVE_CHECK(bits >= 8 && bits <= 64);
        BITROVE_CHECK((*p & ~bits::low_mask(bits)) == 0);
        auto back = decoder::decode_unpacked_bcd(*p, bits, is_signed);
        BITROVE_CHECK(back && *back == value);
    }
}

void check_decoders(std::uint64_t pattern, std::uint32_t bits, bool is_signed) {
    const std::uint32_t width = bits > 64 ? 64 : bits;
    const std::uint64_t field = pattern & bits::low_mask(width);
    // Two's complement against plain arithmetic on the field.
    const std::int64_t twos = decoder::decode_twos_complement(pattern, bits);
    // Width 0 has no sign bit, and width - 1 would wrap to a huge shift count below.
    if (width == 0) {
        BITROVE_CHECK(twos == 0);
    } else if (width < 64) {
        const bool negative = (field >> (width - 1)) & 1;
        // A set sign bit takes 2^width off the field: 0xFF in 8 bits is 255 - 256 = -1. The
        // 128-bit type holds 2^63, which width 63 needs.
        const auto wide = static_cast<bits::int128>(field) - (negative ? bits::int128{1} << width : 0);
        BITROVE_CHECK(static_cast<bits::int128>(twos) == wide);
    }
    (void)decoder::decode_ones_complement(pattern, bits);
    (void)decoder::decode_sign_magnitude(pattern, bits);
    // BCD decoders: a success re-encodes to the same field (canonical forms only).
    if (auto v = decoder::decode_packed_bcd(pattern, bits, false); v && bits >= 4 && bits <= 64) {
        auto again = encoder::encode_packed_bcd(*v, bits, false);
        // Only whole 4-bit digits are compared: a 10-bit field is checked on its low 8 bits.
        BITROVE_CHECK(again && *again == (pattern & bits::low_mask(bits / 4 * 4)));
    }
    if (auto v = decoder::decode_unpacked_bcd(pattern, bits, is_signed); v && bits >= 8 && bits <= 64) {
        // Only the success of the encode is required, not an equal pattern, and a negative value
        // read with the signed flag off is excused.
        BITROVE_CHECK(encoder::encode_unpacked_bcd(*v, bits, is_signed).ok() || (!is_signed && *v < 0));
    }
}

void check_field_bytes(std::uint64_t pattern, std::uint32_t bits, bool reverse) {
    auto bytes = encoder::encode_integer_to_bytes(pattern, bits, reverse);
    if (!bytes) {
        BITROVE_CHECK(bits > 64);
        return;
    }
    BITROVE_CHECK(bytes->size == (bits + 7) / 8);
    std::uint64_t read = 0;
    for (std::uint32_t i = 0; i < bytes->size; ++i) read = (read << 8) | bytes->data[i];
    const std::uint64_t expected = reverse ? bits::reverse_low_bits(pattern, bits) : pattern;
    // Without reversal, pattern bits above the field stay in the padding of the first byte: 0xFABC
    // at 12 bits must give FA BC, not 0A BC.
    BITROVE_CHECK(read == (expected & bits::low_mask(8 * bytes->size)));
    if (reverse && bits > 0) BITROVE_CHECK(bits::reverse_low_bits(read, bits) == (pattern & bits::low_mask(bits)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    // The order of the takes fixes the input layout, 8 bytes of value, 4 of width, 1 of flags, so
    // changing it gives saved inputs another meaning.
    const auto value = in.take<std::int64_t>();
    const auto bits = pick_width(in.take<std::uint32_t>());
    const auto flags = in.take<std::uint8_t>();
    check_binary(value, bits);
    check_bcd(value, bits, flags & 1);
    check_decoders(static_cast<std::uint64_t>(value), bits, flags & 1);
    check_field_bytes(static_cast<std::uint64_t>(value), bits, flags & 2);
    return 0;
}
