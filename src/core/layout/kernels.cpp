/*
 * Turns one numeric field of many packets into a column of items, or of a single packet into one
 * number. fill_column picks how packet positions are computed, fill_any the conversion,
 * fill_integers the item type and fill whether bits need reordering, so the loop in fill_range is
 * instantiated for that combination. The loop extracts a right-aligned 64-bit pattern and hands it
 * to a conversion functor; 128-bit floats have a loop of their own. read_number applies the same
 * functors to one packet. A column fill returns the packet count, or the index of the first packet
 * that failed, with the error set.
 */
#include "core/layout/kernels.hpp"

#include <bit>

#include "core/bcd/decode.hpp"
#include "core/ieee754/decode.hpp"
#include "core/integer/decode.hpp"
#include "core/layout/extract.hpp"

namespace bitrove::layout {

namespace {

// The field's pattern as the encoder made it: bits in packet order, then the byte order
// and the bit reversal undone.
inline std::uint64_t pattern_at(const FieldPlan& f, const std::uint8_t* packet, std::size_t available) noexcept {
    std::uint64_t v = read_bits(packet, available, f.start, f.bits);
    // Bytes are swapped before bits are reversed, the order binary_bytes uses too. A 16-bit little
    // field read as 0x3412 becomes 0x1234. swap_bytes shifts by 64 - bits, so a little field must
    // have whole bytes and at least one of them.
    if (f.little) v = swap_bytes(v, f.bits);
    if (f.reverse_bits) v = bits::reverse_low_bits(v, f.bits);
    return v;
}

// The 128-bit counterpart of pattern_at. It reads 128 bits from f.start without looking at f.bits,
// in two halves because read_bits returns at most 64.
inline bits::uint128 pattern128_at(const FieldPlan& f, const std::uint8_t* packet, std::size_t available) noexcept {
    bits::uint128 v = bits::uint128{read_bits(packet, available, f.start, 64)} << 64 |
                      read_bits(packet, available, f.start + 64, 64);
    // Reversing sixteen bytes means reversing each half and exchanging the halves: the swapped low
    // half becomes the high one.
    if (f.little) v = bits::uint128{__builtin_bswap64(static_cast<std::uint64_t>(v))} << 64 |
                      __builtin_bswap64(static_cast<std::uint64_t>(v >> 64));
    if (f.reverse_bits) v = bits::reverse128(v);
    return v;
}

inline std::int64_t twos_complement(std::uint64_t v, std::uint32_t bits) noexcept {
    // A zero-width field would shift by 64 below, which is undefined.
    if (bits == 0) return 0;
    const unsigned up = 64 - bits;
    // Moves the field's sign bit up to bit 63, then lets the arithmetic right shift copy it back
    // down. For 4 bits, 0xD goes up by 60 and comes back as -3.
    return static_cast<std::int64_t>(v << up) >> up;
}

// Conversions from a pattern to a column item: each sets `out` and returns true, or
// returns false with `*error` set.
struct AsUnsigned {
    template <class Out>
    bool operator()(const FieldPlan&, std::uint64_t v, Out& out, Error*) const noexcept {
        // Keeps the value as long as the plan's item type is at least f.bits wide, since v has no
        // bits set above the field.
        out = static_cast<Out>(v);
        return true;
    }
};
struct AsTwos {
    template <class Out>
    bool operator()(const FieldPlan& f, std::uint64_t v, Out& out, Error*) const noexcept {
        // Sign-extends to 64 bits first, so the cast to a narrower item keeps the value if the
        // item is at least as wide as the field.
        out = static_cast<Out>(twos_complement(v, f.bits));
        return true;
    }
};
struct AsOnes {
    template <class Out>
    bool operator()(const FieldPlan& f, std::uint64_t v, Out& out, Error*) const noexcept {
        // The width goes along because the sign is the field's top bit, not bit 63 of v.
        out = static_cast<Out>(decoder::decode_ones_complement(v, f.bits));
        return true;
    }
};
struct AsSignMagnitude {
    template <class Out>
    bool operator()(const FieldPlan& f, std::uint64_t v, Out& out, Error*) const noexcept {
        out = static_cast<Out>(decoder::decode_sign_magnitude(v, f.bits));
        return true;
    }
};
// Serves both BCD forms, choosing between them per value. Unlike the integer conversions above, it
// can fail, and then leaves `out` unwritten.
struct AsBcd {
    template <class Out>
    bool operator()(const FieldPlan& f, std::uint64_t v, Out& out, Error* error) const {
        Result<std::int64_t> r = f.conversion == Conversion::PackedBcd ? decoder::decode_packed_bcd(v, f.bits, f.is_signed)
                                                                       : decoder::decode_unpacked_bcd(v, f.bits, f.is_signed);
        if (!r) {
            *error = std::move(r.error());
            return false;
        }
        out = static_cast<Out>(*r);
        return true;
    }
};
struct AsF16 {
    bool operator()(const FieldPlan&, std::uint64_t v, float& out, Error*) const noexcept {
        out = decoder::binary16_to_binary32(v);
        return true;
    }
};
struct AsF32 {
    bool operator()(const FieldPlan&, std::uint64_t v, float& out, Error*) const noexcept {
        // Reinterprets the pattern's low 32 bits as a float; no numeric conversion takes place.
        out = std::bit_cast<float>(static_cast<std::uint32_t>(v));
        return true;
    }
};
struct AsF64 {
    bool operator()(const FieldPlan&, std::uint64_t v, double& out, Error*) const noexcept {
        out = std::bit_cast<double>(v);
        return true;
    }
};
struct AsOtherFloat {
    bool operator()(const FieldPlan& f, std::uint64_t v, double& out, Error* error) const {
        const float_formats::Decoded d = float_formats::format_row(f.format).decode(v);
        // A fault is reported with the pattern after reordering, not the bits as they lie in the
        // packet, and `out` stays unwritten.
        if (d.fault != float_formats::Fault::None) {
            *error = float_formats::decode_error(f.format, v, d.fault);
            return false;
        }
        out = d.value;
        return true;
    }
};

// Bytes to load from a field's first byte for the word path of fill_range: eight, or nine
// for a field off the byte grid whose bits spill into a ninth byte; 0 when the field has no
// bits (read_bits gives those).
constexpr std::uint64_t word_bytes(const FieldPlan& f) noexcept {
    // With start & 7 = 3, a 61-bit field ends exactly at bit 64 and needs 8 bytes, while a 62-bit
    // one needs 9.
    return f.bits == 0 ? 0 : (f.start & 7) + f.bits > 64 ? 9 : 8;
}

// Packet positions: at given offsets, or every `stride` bytes. unchecked_count is how many
// leading packets certainly have word_bytes(f) bytes from the field's first byte on.
struct AtOffsets {
    const std::uint64_t* offsets;
    std::uint64_t operator()(std::size_t i) const noexcept { return offsets[i]; }
    // Offsets may come in any order, so a packet near the end of the data can turn up anywhere;
    // zero sends all of them through the tested loop.
    std::size_t unchecked_count(const FieldPlan&, const PacketSet&) const noexcept { return 0; }
};
struct Strided {
    std::uint64_t stride;
    std::uint64_t operator()(std::size_t i) const noexcept { return i * stride; }
    std::size_t unchecked_count(const FieldPlan& f, const PacketSet& p) const noexcept {
        const std::uint64_t need = (f.start >> 3) + word_bytes(f);
        // Guards the next line: p.size - need would wrap if the first packet lacked the room, and
        // a zero stride would divide by zero. Zero-width fields must go to read_bits.
        if (word_bytes(f) == 0 || p.size < need || stride == 0) return 0;
        // For 100 bytes, stride 10 and need 12, this is 88 / 10 + 1 = 9: packet 8 reads up to byte
        // 92, but packet 9 would reach 102.
        const std::uint64_t fit = (p.size - need) / stride + 1;
        return fit < p.count ? static_cast<std::size_t>(fit) : p.count;
    }
};

// Converts packets `from` up to `to`, stopping at the first failure. With Checked false the caller
// vouches that word_bytes(f) bytes are readable for every packet in the range; Oriented false
// skips the byte and bit order steps. The field must be at most 64 bits wide.
template <bool Checked, bool Oriented, class Out, class Convert, class Position>
std::size_t fill_range(const FieldPlan& f, const PacketSet& p, Position at, Out* out, Error* error, std::size_t from,
                       std::size_t to) {
    const Convert convert;
    const std::uint64_t first = f.start >> 3;
    const unsigned shift = static_cast<unsigned>(f.start & 7);
    // Equals 64 for a zero-width field, an invalid shift count, but such a field has need 0 and
    // takes the read_bits branch.
    const unsigned drop = 64 - f.bits;
    const std::uint64_t need = word_bytes(f);
    const bool ninth = need == 9;  // then 1 <= shift <= 7
    const std::uint8_t* const data = p.data;
    const std::size_t size = p.size;
    for (std::size_t i = from; i < to; ++i) {
        const std::uint64_t offset = at(i);
        std::uint64_t v;
        // The subtraction is unsigned, so the field's first byte must lie within the data or it
        // would wrap and pass the test.
        if (Checked ? (need != 0 && size - offset - first >= need) : true) [[likely]] {
            const std::uint8_t* q = data + offset + first;
            // Shifting left drops the bits before the field and puts its first bit at bit 63,
            // leaving the low `shift` bits zero for the ninth byte to fill.
            std::uint64_t word = load_be64(q) << shift;
            if (ninth) word |= q[8] >> (8 - shift);
            v = word >> drop;
        } else {
            // Near the end of the data a whole word may not fit. The room passed runs to the end
            // of all packets, not of this one; bytes past the field are masked or shifted away.
            v = read_bits(data + offset, size - offset, f.start, f.bits);
        }
        if constexpr (Oriented) {
            if (f.little) v = swap_bytes(v, f.bits);
            if (f.reverse_bits) v = bits::reverse_low_bits(v, f.bits);
        }
        // Items before i are already written, and i tells the caller which packet the error
        // belongs to.
        if (!convert(f, v, out[i], error)) [[unlikely]] return i;
    }
    return to;
}

template <bool Oriented, class Out, class Convert, class Position>
std::size_t fill_oriented(const FieldPlan& f, const PacketSet& p, Position at, Out* out, Error* error) {
    // Packets whose field can be loaded as one word without a test: a leading run of them
    // when the packets are evenly spaced.
    const std::size_t unchecked = at.unchecked_count(f, p);
    const std::size_t done = fill_range<false, Oriented, Out, Convert>(f, p, at, out, error, 0, unchecked);
    // A failure index is below `unchecked`, so any difference means the first run stopped early
    // and *error is set.
    if (done != unchecked) return done;
    return fill_range<true, Oriented, Out, Convert>(f, p, at, out, error, unchecked, p.count);
}

template <class Out, class Convert, class Position>
std::size_t fill(const FieldPlan& plan, const PacketSet& p, Position at, Out* out, Error* error) {
    // A local copy: stores through `out` (which may be a char type) cannot alias it, so its
    // members stay in registers across the loop.
    const FieldPlan f = plan;
    // Decided once per column, so that the loop for plain big-endian fields carries no order
    // tests.
    if (f.little || f.reverse_bits) return fill_oriented<true, Out, Convert>(f, p, at, out, error);
    return fill_oriented<false, Out, Convert>(f, p, at, out, error);
}

// Works packet by packet through read_bits, without the word path. It has no failure case, so it
// takes no error and returns the full count.
template <class Position>
std::size_t fill_f128(const FieldPlan& f, const PacketSet& p, Position at, double* out) {
    for (std::size_t i = 0; i < p.count; ++i) {
        const std::uint64_t offset = at(i);
        out[i] = decoder::decode_ieee754_f128(pattern128_at(f, p.data + offset, p.size - offset));
    }
    return p.count;
}

// Chooses the item type of an integer conversion's column.
template <class Convert, class Position>
std::size_t fill_integers(const FieldPlan& f, const PacketSet& p, Position at, void* out, Error* error) {
    // `out` must point to an array of exactly this item type with room for p.count items.
    switch (f.item) {
        case ItemType::Int8: return fill<std::int8_t, Convert>(f, p, at, static_cast<std::int8_t*>(out), error);
        case ItemType::UInt8: return fill<std::uint8_t, Convert>(f, p, at, static_cast<std::uint8_t*>(out), error);
        case ItemType::Int16: return fill<std::int16_t, Convert>(f, p, at, static_cast<std::int16_t*>(out), error);
        case ItemType::UInt16: return fill<std::uint16_t, Convert>(f, p, at, static_cast<std::uint16_t*>(out), error);
        case ItemType::Int32: return fill<std::int32_t, Convert>(f, p, at, static_cast<std::int32_t*>(out), error);
        case ItemType::UInt32: return fill<std::uint32_t, Convert>(f, p, at, static_cast<std::uint32_t*>(out), error);
        case ItemType::Int64: return fill<std::int64_t, Convert>(f, p, at, static_cast<std::int64_t*>(out), error);
        default: return fill<std::uint64_t, Convert>(f, p, at, static_cast<std::uint64_t*>(out), error);
    }
}

template <class Position>
std::size_t fill_any(const FieldPlan& f, const PacketSet& p, Position at, void* out, Error* error) {
    switch (f.conversion) {
        case Conversion::Unsigned: return fill_integers<AsUnsigned>(f, p, at, out, error);
        case Conversion::TwosComplement: return fill_integers<AsTwos>(f, p, at, out, error);
        case Conversion::OnesComplement: return fill_integers<AsOnes>(f, p, at, out, error);
        case Conversion::SignMagnitude: return fill_integers<AsSignMagnitude>(f, p, at, out, error);
        case Conversion::PackedBcd:
        case Conversion::UnpackedBcd: return fill_integers<AsBcd>(f, p, at, out, error);
        case Conversion::Ieee754F16: return fill<float, AsF16>(f, p, at, static_cast<float*>(out), error);
        case Conversion::Ieee754F32: return fill<float, AsF32>(f, p, at, static_cast<float*>(out), error);
        case Conversion::Ieee754F64: return fill<double, AsF64>(f, p, at, static_cast<double*>(out), error);
        case Conversion::Ieee754F128: return fill_f128(f, p, at, static_cast<double*>(out));
        case Conversion::OtherFloat: return fill<double, AsOtherFloat>(f, p, at, static_cast<double*>(out), error);
        // Reports the column as complete without touching `out`.
        default: return p.count;  // text and binary have no numeric column
    }
}

}  // namespace

// Leaves the result in value->u for unsigned items, value->i for signed ones and value->d for
// floats, so the caller must pick the member by the plan.
bool read_number(const FieldPlan& f, const std::uint8_t* packet, std::size_t available, Number* value, Error* error) {
    // Handled before the rest because pattern_at goes through read_bits, which is limited to 64
    // bits.
    if (f.conversion == Conversion::Ieee754F128) {
        value->d = decoder::decode_ieee754_f128(pattern128_at(f, packet, available));
        return true;
    }
    const std::uint64_t v = pattern_at(f, packet, available);
    switch (f.conversion) {
        case Conversion::Unsigned: return AsUnsigned{}(f, v, value->u, error);
        case Conversion::TwosComplement: return AsTwos{}(f, v, value->i, error);
        case Conversion::OnesComplement: return AsOnes{}(f, v, value->i, error);
        case Conversion::SignMagnitude: return AsSignMagnitude{}(f, v, value->i, error);
        case Conversion::PackedBcd:
        case Conversion::UnpackedBcd:
            // BCD may have either kind of item, so the plan's item type, not the conversion,
            // decides which member is set.
            if (f.item == ItemType::UInt8 || f.item == ItemType::UInt16 || f.item == ItemType::UInt32 ||
                f.item == ItemType::UInt64) {
                return AsBcd{}(f, v, value->u, error);
            }
            return AsBcd{}(f, v, value->i, error);
        case Conversion::Ieee754F16:
        case Conversion::Ieee754F32: {
            float single;
            if (f.conversion == Conversion::Ieee754F16) {
                AsF16{}(f, v, single, error);
            } else {
                AsF32{}(f, v, single, error);
            }
            // Widening a float to double is exact, so both small formats can share value->d.
            value->d = single;
            return true;
        }
        case Conversion::Ieee754F64: return AsF64{}(f, v, value->d, error);
        case Conversion::OtherFloat: return AsOtherFloat{}(f, v, value->d, error);
        default:  // text and binary are not numbers; never asked for
            *error = value_error("the field is not a number");
            return false;
    }
}

std::size_t fill_column(const FieldPlan& plan, const PacketSet& packets, void* out, Error* error) {
    // Offsets win when present, and the stride is then ignored.
    if (packets.offsets != nullptr) return fill_any(plan, packets, AtOffsets{packets.offsets}, out, error);
    return fill_any(plan, packets, Strided{packets.stride}, out, error);
}

}  // namespace bitrove::layout
