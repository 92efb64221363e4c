// Packet field placement and the reader's field window on arbitrary packets, positions,
// widths and field bytes. Properties: place_bits and place_field set exactly the field's
// bits to the source's bits and leave every other bit of the packet as it was (checked
// against a bit-by-bit reference, through every byte view the builder uses), and
// place_pattern writes a fixed-width field exactly as place_field would; find_window
// gives the reference window or the reference message; field_value and ReversedWindow
// agree with plain arithmetic.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/message.hpp"
#include "core/packet/field_window.hpp"
#include "core/packet/placement.hpp"
#include "fuzz_input.hpp"

using namespace bitrove;

namespace {

using encoder::ForwardBytes;
using encoder::MirroredBytes;
using encoder::ReversedBytes;

// Bit k of a byte sequence, bit 0 being the most significant bit of byte 0.
template <class Source>
unsigned reference_bit(const Source& source, std::uint64_t k) {
    return (source.at(k >> 3) >> (7 - (k & 7))) & 1u;
}

// The packet after writing `count` source bits from `first` on at bit `start`, one bit at a time.
template <class Source>
std::vector<std::uint8_t> reference_place(std::vector<std::uint8_t> packet, std::uint64_t start, const Source& source,
                                          std::uint64_t first, std::uint64_t count) {
    const std::uint64_t packet_bits = std::uint64_t{packet.size()} * 8;
    for (std::uint64_t k = 0; k < count && start < packet_bits && k < packet_bits - start; ++k) {
        const std::uint64_t target = start + k;
        const auto mask = static_cast<std::uint8_t>(0x80u >> (target & 7));
        if (reference_bit(source, first + k)) {
            packet[target >> 3] = static_cast<std::uint8_t>(packet[target >> 3] | mask);
        } else {
            packet[target >> 3] = static_cast<std::uint8_t>(packet[target >> 3] & ~mask);
        }
    }
    return packet;
}

// Places through `source` with both entry points and compares each with the reference.
// The packet is copied to a buffer of exactly its size so that any stray write is caught.
template <class Source>
void check_place(const std::vector<std::uint8_t>& packet, std::uint64_t start, const Source& source,
                 std::uint64_t source_size, std::uint64_t first, std::uint64_t count, std::uint32_t bits) {
    std::vector<std::uint8_t> placed(packet);
    encoder::place_bits(placed.data(), placed.size(), start, source, first, count);
    BITROVE_CHECK(placed == reference_place(packet, start, source, first, count));

    // place_field: the last `bits` bits of the source, or all of them followed by zeros.
    const std::uint64_t held = source_size * 8;
    const std::uint64_t from = held >= bits ? held - bits : 0;
    std::vector<std::uint8_t> field(packet);
    encoder::place_field(field.data(), field.size(), start, bits, source, source_size);
    const std::vector<std::uint8_t> expected = reference_place(packet, start, source, from, bits);
    BITROVE_CHECK(field == expected);
    // Source bits past its end read as zero in the reference too; spell that out once.
    const std::uint64_t packet_bits = std::uint64_t{packet.size()} * 8;
    for (std::uint64_t k = 0; k < bits && start < packet_bits && k < packet_bits - start; ++k) {
        if (from + k >= held) {
            const std::uint64_t target = start + k;
            BITROVE_CHECK(((field[target >> 3] >> (7 - (target & 7))) & 1u) == 0);
        }
    }
}

// place_pattern writes what place_field writes from the field's ceil(bits / 8) bytes. The
// builder never gives it a field that ends beyond bit 2^64 - 1 (it refuses such items).
void check_pattern(const std::vector<std::uint8_t>& packet, std::uint64_t start, std::uint32_t bits,
                   std::uint64_t field) {
    if (start > ~std::uint64_t{0} - bits) return;
    std::uint8_t bytes[8];
    const std::uint32_t size = (bits + 7) / 8;
    for (std::uint32_t k = 0; k < size; ++k) bytes[k] = static_cast<std::uint8_t>(field >> (8 * (size - 1 - k)));
    std::vector<std::uint8_t> placed(packet);
    encoder::place_pattern(placed.data(), placed.size(), start, bits, field);
    BITROVE_CHECK(placed == reference_place(packet, start, ForwardBytes{bytes, size}, std::uint64_t{size} * 8 - bits, bits));
}

// The byte views of the builder over the same bytes agree with their definitions.
void check_views(const ForwardBytes& bytes, std::uint64_t width) {
    const ReversedBytes<ForwardBytes> reversed{bytes, width};
    const MirroredBytes<ForwardBytes> mirrored{bytes};
    for (std::uint64_t i = 0; i < width + 2; ++i) {
        BITROVE_CHECK(reversed.at(i) == (i < width ? bytes.at(width - 1 - i) : 0));
        for (unsigned b = 0; b < 8; ++b) {
            BITROVE_CHECK(((mirrored.at(i) >> b) & 1u) == ((bytes.at(i) >> (7 - b)) & 1u));
        }
    }
}

// find_window, field_value and ReversedWindow against their definitions.
void check_window(const std::vector<std::uint8_t>& packet, std::uint64_t start, std::uint32_t bits, bool little,
                  bool reverse_bits) {
    const bitrove::ByteSpan span(packet.data(), packet.size());
    bitrove::ByteSpan window;
    const std::optional<std::string> failure = decoder::find_window(span, start, bits, &window);
    const std::uint64_t first = start / 8;
    const std::uint64_t end = first + (std::uint64_t{bits} + 7) / 8;
    const std::uint64_t length = packet.size();
    if (first > length) {
        BITROVE_CHECK(failure && *failure == "range start index " + message::decimal(first) +
                                                 " out of range for slice of length " + message::decimal(length));
        return;
    }
    if (end > length) {
        BITROVE_CHECK(failure && *failure == "range end index " + message::decimal(end) +
                                                 " out of range for slice of length " + message::decimal(length));
        return;
    }
    BITROVE_CHECK(!failure);
    BITROVE_CHECK(window.data() == packet.data() + first && window.size() == end - first);

    decoder::ReversedWindow reverser;
    bool failed = false;
    const bitrove::ByteSpan reversed = reverser.reverse(window, &failed);
    BITROVE_CHECK(!failed && reversed.size() == window.size());
    for (std::size_t i = 0; i < window.size(); ++i) BITROVE_CHECK(reversed[i] == window[window.size() - 1 - i]);

    if (bits > 64) return;  // the reader refuses numbers wider than its 64-bit value
    // The window's bytes as one number, then its low `bits` bits, bit by bit.
    bits::uint128 whole = 0;
    for (std::size_t i = 0; i < window.size(); ++i) whole = whole << 8 | (little ? reversed[i] : window[i]);
    std::uint64_t expected = 0;
    for (std::uint32_t i = 0; i < bits; ++i) {
        const std::uint64_t bit = static_cast<std::uint64_t>(whole >> i) & 1u;
        expected |= bit << (reverse_bits ? bits - 1 - i : i);
    }
    BITROVE_CHECK(decoder::field_value(window, little, bits, reverse_bits) == expected);
}

// Mostly positions in and around the packet, sometimes anywhere up to 2^64 - 1.
std::uint64_t pick_position(std::uint64_t raw, std::uint64_t packet_bits) {
    if ((raw >> 60) == 0xF) return ~std::uint64_t{0} - (raw & 0xFF);
    if ((raw >> 60) == 0xE) return raw;
    return raw % (packet_bits + 40);
}

// Mostly widths around the packet's size, sometimes up to 2^32 - 1.
std::uint32_t pick_width(std::uint32_t raw, std::uint64_t packet_bits) {
    if ((raw >> 28) == 0xF) return raw | 0xFFFF0000u;
    return static_cast<std::uint32_t>(raw % (packet_bits + 80));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::size_t packet_size = in.take<std::uint8_t>() % 40;
    const std::uint64_t packet_bits = std::uint64_t{packet_size} * 8;
    const std::uint64_t start = pick_position(in.take<std::uint64_t>(), packet_bits);
    const std::uint32_t bits = pick_width(in.take<std::uint32_t>(), packet_bits);
    const std::uint64_t first = in.take<std::uint16_t>() % 400;
    const std::uint8_t flags = in.take<std::uint8_t>();

    // The packet's old contents, then the field's bytes: the rest of the input.
    std::vector<std::uint8_t> packet(packet_size);
    for (auto& byte : packet) byte = in.take<std::uint8_t>();
    const std::vector<std::uint8_t> source(in.rest(), in.rest() + in.rest_size());
    const ForwardBytes bytes{source.empty() ? nullptr : source.data(), source.size()};
    const std::uint64_t n = source.size();

    switch (flags & 3) {
        case 0: check_place(packet, start, bytes, n, first, bits, bits); break;
        case 1: check_place(packet, start, ReversedBytes<ForwardBytes>{bytes, n}, n, first, bits, bits); break;
        case 2: check_place(packet, start, MirroredBytes<ForwardBytes>{bytes}, n, first, bits, bits); break;
        default:
            check_place(packet, start, MirroredBytes<ReversedBytes<ForwardBytes>>{{bytes, n}}, n, first, bits, bits);
    }
    // A zero source (the builder's padding) over any part of the packet.
    if (flags & 4) check_place(packet, start, ForwardBytes{nullptr, 0}, 0, 0, bits, bits);
    std::uint64_t field = 0;
    if (!source.empty()) std::memcpy(&field, source.data(), std::min<std::size_t>(source.size(), sizeof field));
    check_pattern(packet, start, bits <= 64 ? bits : bits % 65, field);
    check_views(bytes, n);
    check_window(packet, start, bits, flags & 8, flags & 16);
    return 0;
}
