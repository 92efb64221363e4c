// Bit-exact field extraction of compiled layouts on arbitrary packets, positions and widths.
// Properties: read_bits gives the field's bits exactly as a bit-by-bit reference reads them,
// whether or not whole words can be loaded past the field; copy_field_bytes right-aligns any
// field in its ceil(bits / 8) bytes; reverse_field_bits and swap_bytes agree with plain
// arithmetic; a column kernel gives, packet by packet, what read_number gives for one packet.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/layout/extract.hpp"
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

void check_swap(std::uint64_t value, std::uint32_t bytes) {
    const std::uint32_t bits = bytes * 8;
    const std::uint64_t field = value & bits::low_mask(bits);
    std::uint64_t expected = 0;
    for (std::uint32_t i = 0; i < bytes; ++i) expected = expected << 8 | ((field >> (8 * i)) & 0xFF);
    BITROVE_CHECK(layout::swap_bytes(field, bits) == expected);
}

// A column of packets at random offsets, or evenly spaced, agrees with read_number on each one.
void check_kernel(const std::vector<std::uint8_t>& data, const layout::FieldPlan& plan, bool strided, fuzz::Input& in) {
    const std::uint64_t end = plan.end_byte();
    if (end > data.size()) return;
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
    std::vector<std::uint64_t> column(count + 1);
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
        BITROVE_CHECK(ok && std::memcmp(&column[i], &one.u, 8) == 0);
    }
    BITROVE_CHECK(done == count);
}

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
    if (wide <= packet_bits) check_field_bytes(packet, raw_start % (packet_bits - wide + 1), wide);
    check_swap(static_cast<std::uint64_t>(raw_start) * 0x9E3779B97F4A7C15ULL, 1 + flags % 8);

    // An unsigned or two's complement field with 64-bit items: the kernel stores exactly the pattern.
    if (bits <= packet_bits) {
        layout::FieldPlan plan{};
        plan.start = raw_start % (packet_bits - bits + 1);
        plan.bits = bits;
        plan.conversion = (flags & 1) ? layout::Conversion::TwosComplement : layout::Conversion::Unsigned;
        plan.little = (flags & 2) && bits % 8 == 0 && bits != 0;
        plan.reverse_bits = flags & 4;
        plan.item = (flags & 1) ? layout::ItemType::Int64 : layout::ItemType::UInt64;
        check_kernel(packet, plan, flags & 8, in);
    }
    return 0;
}
