// Bit-exact field extraction of compiled layouts on arbitrary packets, positions and widths.
// Properties: read_bits gives the field's bits exactly as a bit-by-bit reference reads them,
// whether or not whole words can be loaded past the field; copy_field_bytes right-aligns any
// field in its ceil(bits / 8) bytes; same_field_bits compares exactly the field's bits; reverse_field_bits and swap_bytes agree with plain
// arithmetic; for a field of any numeric encoding as compile_field plans it, a column kernel
// gives, packet by packet, what read_number gives for one packet.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

#include "core/layout/extract.hpp"
#include "core/layout/compile.hpp"
#include "core/layout/kernels.hpp"
#include "fuzz_input.hpp"

using namespace bitrove;

namespace {

// Bit k of the packet, bit 0 being the most significant bit of byte 0.
unsigned reference_bit(const std::vector<std::uint8_t>& packet, std::uint64_t k) {
    return (packet[k >> 3] >> (7 - (k & 7))) & 1u;
}

std::uint64_t reference_bits(const std::vector<std::uint8_t>& packet, std::uint64_t start, std::uint32_t bits) {
    std::uint64_t value = 0;
    for (std::uint32_t k = 0; k < bits; ++k) value = value << 1 | reference_bit(packet, start + k);
    return value;
}

// read_bits over the packet's exact bytes (so that a word load past the end is caught by the
// sanitizer) and with room after the field (the word-load path).
void check_read_bits(const std::vector<std::uint8_t>& packet, std::uint64_t start, std::uint32_t bits) {
    const std::uint64_t expected = reference_bits(packet, start, bits);
    const std::uint64_t end_byte = (start + bits + 7) / 8;
    std::vector<std::uint8_t> exact(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(end_byte));
    BITROVE_CHECK(layout::read_bits(exact.data(), exact.size(), start, bits) == expected);
    BITROVE_CHECK(layout::read_bits(packet.data(), packet.size(), start, bits) == expected);
}

void check_field_bytes(const std::vector<std::uint8_t>& packet, std::uint64_t start, std::uint32_t bits) {
    const std::uint64_t size = (std::uint64_t{bits} + 7) / 8;
    std::vector<std::uint8_t> out(size + 1, 0xEE);  // one guard byte
    layout::copy_field_bytes(packet.data(), start, bits, out.data());
    BITROVE_CHECK(out[size] == 0xEE);
    const std::uint64_t pad = size * 8 - bits;
    for (std::uint64_t j = 0; j < size * 8; ++j) {
        const unsigned got = (out[j >> 3] >> (7 - (j & 7))) & 1u;
        BITROVE_CHECK(got == (j < pad ? 0u : reference_bit(packet, start + j - pad)));
    }
    // Reversal: bit i of the field (from its least significant end) moves to bits - 1 - i.
    std::vector<std::uint8_t> reversed(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size));
    layout::reverse_field_bits(reversed.data(), bits);
    for (std::uint64_t i = 0; i < size * 8; ++i) {
        const unsigned got = (reversed[i >> 3] >> (7 - (i & 7))) & 1u;
        if (i < pad) {
            BITROVE_CHECK(got == 0);
            continue;
        }
        const std::uint64_t weight = size * 8 - 1 - i;                  // the bit's weight in the field
        const std::uint64_t source = size * 8 - 1 - (bits - 1 - weight);  // where that weight came from
        BITROVE_CHECK(got == ((out[source >> 3] >> (7 - (source & 7))) & 1u));
    }
}

// same_field_bits against a bit-by-bit comparison of the packet and a copy with one bit
// flipped (inside the field, beside it or anywhere), both cut to the field's last byte.
void check_same_bits(const std::vector<std::uint8_t>& packet, std::uint64_t start, std::uint32_t bits,
                     std::uint16_t flip) {
    const auto end_byte = static_cast<std::ptrdiff_t>((start + bits + 7) / 8);
    if (end_byte == 0) return;
    std::vector<std::uint8_t> a(packet.begin(), packet.begin() + end_byte);
    std::vector<std::uint8_t> b(a);
    b[(flip >> 3) % b.size()] ^= static_cast<std::uint8_t>(1u << (flip & 7));
    bool same = true;
    for (std::uint64_t k = start; k < start + bits; ++k) same = same && reference_bit(a, k) == reference_bit(b, k);
    BITROVE_CHECK(layout::same_field_bits(a.data(), b.data(), start, bits) == same);
    BITROVE_CHECK(layout::same_field_bits(a.data(), a.data(), start, bits));
}

void check_swap(std::uint64_t value, std::uint32_t bytes) {
    const std::uint32_t bits = bytes * 8;
    const std::uint64_t field = value & bits::low_mask(bits);
    std::uint64_t expected = 0;
    for (std::uint32_t i = 0; i < bytes; ++i) expected = expected << 8 | ((field >> (8 * i)) & 0xFF);
    BITROVE_CHECK(layout::swap_bytes(field, bits) == expected);
}

// The value of item `i` of a column of `type`, as read_number gives numbers of that type.
layout::Number column_value(layout::ItemType type, const std::vector<std::uint8_t>& column, std::size_t i) {
    layout::Number n{};
    const std::uint8_t* p = column.data() + i * layout::item_size(type);
    const auto load = [p]<class T>(T) {
        T value;
        std::memcpy(&value, p, sizeof value);
        return value;
    };
    switch (type) {
        case layout::ItemType::Int8: n.i = load(std::int8_t{}); break;
        case layout::ItemType::UInt8: n.u = load(std::uint8_t{}); break;
        case layout::ItemType::Int16: n.i = load(std::int16_t{}); break;
        case layout::ItemType::UInt16: n.u = load(std::uint16_t{}); break;
        case layout::ItemType::Int32: n.i = load(std::int32_t{}); break;
        case layout::ItemType::UInt32: n.u = load(std::uint32_t{}); break;
        case layout::ItemType::Int64: n.i = load(std::int64_t{}); break;
        case layout::ItemType::UInt64: n.u = load(std::uint64_t{}); break;
        case layout::ItemType::Float32: n.d = load(float{}); break;
        default: n.d = load(double{});
    }
    return n;
}

bool same_number(layout::ItemType type, const layout::Number& a, const layout::Number& b) {
    if (type == layout::ItemType::Float32 || type == layout::ItemType::Float64) {
        return (a.d != a.d && b.d != b.d) || std::memcmp(&a.d, &b.d, sizeof a.d) == 0;
    }
    return a.u == b.u;  // the same 64 bits whether read as signed or unsigned
}

// A column of packets at random offsets, or evenly spaced, agrees with read_number on each
// one: the same values in the column's item type, and the same first failure.
void check_kernel(const std::vector<std::uint8_t>& data, const layout::FieldPlan& plan, bool strided, fuzz::Input& in) {
    const std::uint64_t end = plan.end_byte();
    if (end > data.size() || !plan.is_numeric()) return;
    std::size_t count = in.take<std::uint8_t>() % 8;
    const std::uint64_t stride = 1 + in.take<std::uint8_t>() % 16;
    std::vector<std::uint64_t> offsets(count);
    if (strided) {
        count = std::min<std::size_t>(count, (data.size() - end) / stride + 1);
        offsets.resize(count);
        for (std::size_t i = 0; i < count; ++i) offsets[i] = i * stride;
    } else {
        for (auto& o : offsets) o = in.take<std::uint8_t>() % (data.size() - end + 1);
    }
    const layout::PacketSet set{data.data(), data.size(), strided ? nullptr : offsets.data(), stride, count};
    std::vector<std::uint8_t> column((count + 1) * 8);
    Error error;
    const std::size_t done = layout::fill_column(plan, set, column.data(), &error);
    for (std::size_t i = 0; i < count; ++i) {
        layout::Number one;
        Error one_error;
        const bool ok = layout::read_number(plan, data.data() + offsets[i], data.size() - offsets[i], &one, &one_error);
        if (i == done) {
            BITROVE_CHECK(!ok && one_error.message == error.message);
            return;
        }
        BITROVE_CHECK(ok && same_number(plan.item, column_value(plan.item, column, i), one));
    }
    BITROVE_CHECK(done == count);
}

// Encoding names of every numeric family, builder and reader forms alike.
constexpr std::string_view kNumericNames[] = {
    "unsigned", "twos_complement", "ones_complement", "sign_magnitude", "packed_bcd", "packed_bcd_signed", "bcd",
    "bcd_signed", "ieee754", "ieee754_f16", "ieee754_f32", "ieee754_f64", "ieee754_f128", "mil_std_1750a",
    "mil_std_1750a_f48", "ibm", "ibm_f64", "dec", "dec_f64", "dec_g", "ti", "ti_f40",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::size_t packet_size = 1 + in.take<std::uint8_t>() % 40;
    const std::uint64_t packet_bits = std::uint64_t{packet_size} * 8;
    const std::uint32_t bits = in.take<std::uint8_t>() % 65;
    const std::uint32_t wide = in.take<std::uint16_t>() % 330;
    const std::uint64_t raw_start = in.take<std::uint16_t>();
    const std::uint8_t flags = in.take<std::uint8_t>();
    std::vector<std::uint8_t> packet(packet_size);
    for (auto& byte : packet) byte = in.take<std::uint8_t>();

    if (bits <= packet_bits) check_read_bits(packet, raw_start % (packet_bits - bits + 1), bits);
    if (wide <= packet_bits) {
        check_field_bytes(packet, raw_start % (packet_bits - wide + 1), wide);
        check_same_bits(packet, raw_start % (packet_bits - wide + 1), wide, static_cast<std::uint16_t>(raw_start * 7 + flags));
    }
    check_swap(static_cast<std::uint64_t>(raw_start) * 0x9E3779B97F4A7C15ULL, 1 + flags % 8);

    // A field of any numeric encoding, planned by compile_field as Layout plans it.
    const std::string_view name = kNumericNames[in.take<std::uint8_t>() % std::size(kNumericNames)];
    const std::uint32_t width = (flags & 32) ? 128 : (flags & 64) ? 16u * (1 + (raw_start >> 8) % 4) : bits;
    const layout::ItemSpec spec{name, name, width, (flags & 2) != 0, (flags & 4) != 0, true,
                                width <= packet_bits ? raw_start % (packet_bits - width + 1) : 0};
    layout::FieldPlan plan;
    layout::ItemError refused;
    if (layout::compile_field(spec, 0, &plan, &refused)) {
        BITROVE_CHECK(plan.bits == width && (!plan.little || width % 8 == 0));
        check_kernel(packet, plan, flags & 8, in);
    } else {
        BITROVE_CHECK(!refused.message.empty() && !refused.key.empty());
    }
    return 0;
}
