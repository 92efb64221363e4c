// Writing a field's bits into a packet, and the byte views that the builder's byte-order
// and binary rules make of a field's bytes without copying them. Bit k of a packet is bit
// 7 - k % 8 of byte k / 8: bit 0 is the most significant bit of byte 0. Pure C++.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "core/bytes.hpp"

namespace bitrove::encoder {

// The bytes of a field read in place; bytes past the end read as zero, so a text shorter
// than its field is padded with zero bits.
struct ForwardBytes {
    static constexpr bool kContiguous = true;
    const std::uint8_t* data;
    std::uint64_t size;
    std::uint8_t at(std::uint64_t i) const noexcept { return i < size ? data[i] : 0; }
};

// `width` bytes of `inner` in reverse order (byte_order "little").
template <class Inner>
struct ReversedBytes {
    static constexpr bool kContiguous = false;
    Inner inner;
    std::uint64_t width;
    std::uint8_t at(std::uint64_t i) const noexcept { return i < width ? inner.at(width - 1 - i) : 0; }
};

// The bytes of `inner`, each with its bits in reverse order.
template <class Inner>
struct MirroredBytes {
    static constexpr bool kContiguous = false;
    Inner inner;
    std::uint8_t at(std::uint64_t i) const noexcept {
        std::uint8_t b = inner.at(i);
        b = static_cast<std::uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
        b = static_cast<std::uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
        return static_cast<std::uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
    }
};

// Writes `count` bits of `source`, taken from its bit `first` on, into the `packet_size`
// bytes of `packet` from bit `start` on. Each bit is set or cleared, never OR-ed, so a field
// overwrites an earlier one; bits past the packet's end are dropped. Byte-aligned fields
// from contiguous bytes are copied by bytes.
template <class Source>
void place_bits(std::uint8_t* packet, std::uint64_t packet_size, std::uint64_t start, const Source& source,
                std::uint64_t first, std::uint64_t count) noexcept {
    const std::uint64_t packet_bits = packet_size > (UINT64_MAX >> 3) ? UINT64_MAX : packet_size << 3;
    if (start >= packet_bits) return;
    count = std::min(count, packet_bits - start);
    if (count == 0) return;

    if constexpr (Source::kContiguous) {
        if ((start & 7) == 0 && (first & 7) == 0) {
            std::uint8_t* out = packet + (start >> 3);
            const std::uint64_t from = first >> 3;
            const std::uint64_t whole = count >> 3;
            const std::uint64_t held = source.size > from ? source.size - from : 0;
            const std::uint64_t copied = std::min(whole, held);
            if (copied != 0) std::memcpy(out, source.data + from, copied);
            if (whole != copied) std::memset(out + copied, 0, whole - copied);
            if (const unsigned rest = count & 7; rest != 0) {
                const unsigned mask = (0xFF00u >> rest) & 0xFF;
                out[whole] = static_cast<std::uint8_t>((out[whole] & ~mask) | (source.at(from + whole) & mask));
            }
            return;
        }
    }

    // One packet byte per step: the next bits of the source, shifted to the target's bit.
    std::uint64_t target = start;
    std::uint64_t from = first;
    while (count != 0) {
        const unsigned offset = target & 7;
        const unsigned taken = static_cast<unsigned>(std::min<std::uint64_t>(8 - offset, count));
        const unsigned shift = from & 7;
        const unsigned window = (unsigned{source.at(from >> 3)} << 8 | source.at((from >> 3) + 1)) << shift;
        const unsigned next_bits = (window >> 8) & 0xFF;  // source bits from..from+7, first one on top
        const unsigned mask = (0xFFu >> offset) & ~(0xFFu >> (offset + taken));
        std::uint8_t& out = packet[target >> 3];
        out = static_cast<std::uint8_t>((out & ~mask) | ((next_bits >> offset) & mask));
        target += taken;
        from += taken;
        count -= taken;
    }
}

// Places the last `bits` bits of `source` (a view of `size` bytes) at bit `start`; when the
// source holds fewer bits, all of them followed by zero bits.
template <class Source>
void place_field(std::uint8_t* packet, std::uint64_t packet_size, std::uint64_t start, std::uint32_t bits,
                 const Source& source, std::uint64_t size) noexcept {
    const std::uint64_t held = size > (UINT64_MAX >> 3) ? UINT64_MAX : size << 3;
    const std::uint64_t first = held >= bits ? held - bits : 0;
    place_bits(packet, packet_size, start, source, first, bits);
}

// Places the low `bits` bits (0 to 64) of `field` at bit `start`, most significant first:
// the same as place_field on the field's ceil(bits / 8) bytes, done on one word where the
// field lies within the packet.
inline void place_pattern(std::uint8_t* packet, std::uint64_t packet_size, std::uint64_t start, std::uint32_t bits,
                          std::uint64_t field) noexcept {
    if (bits == 0) return;
    const unsigned offset = static_cast<unsigned>(start & 7);
    const unsigned span = offset + bits;  // bits from the first byte's top to the field's end
    if (span > 64) {  // a wide field off the byte grid: its top and its last 32 bits
        place_pattern(packet, packet_size, start, bits - 32, field >> 32);
        place_pattern(packet, packet_size, start + (bits - 32), 32, field & 0xFFFFFFFFu);
        return;
    }
    const std::uint64_t first = start >> 3;
    const unsigned count = (span + 7) / 8;  // bytes touched
    if (first >= packet_size || packet_size - first < count) {  // cut at the packet's end
        std::uint8_t bytes[8];
        const unsigned size = (bits + 7) / 8;
        for (unsigned k = 0; k < size; ++k) bytes[k] = static_cast<std::uint8_t>(field >> (8 * (size - 1 - k)));
        place_field(packet, packet_size, start, bits, ForwardBytes{bytes, size}, size);
        return;
    }
    std::uint8_t* out = packet + first;
    const std::uint64_t mask = bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    if (packet_size - first >= 8) {  // one 64-bit big-endian word
        std::uint64_t word = bytes::load<std::uint64_t, false>(out);
        const unsigned shift = 64 - span;
        word = (word & ~(mask << shift)) | ((field & mask) << shift);
        bytes::store<std::uint64_t, false>(out, word);
        return;
    }
    std::uint64_t word = 0;
    for (unsigned k = 0; k < count; ++k) word = word << 8 | out[k];
    const unsigned shift = count * 8 - span;
    word = (word & ~(mask << shift)) | ((field & mask) << shift);
    for (unsigned k = count; k-- > 0;) {
        out[k] = static_cast<std::uint8_t>(word);
        word >>= 8;
    }
}

// Bytes on the stack up to a small size and on the heap beyond, for field bytes that must
// be made before they are placed (encoded text, a binary value given as a list).
class ScratchBytes {
public:
    // Room for `size` bytes, or nullptr when the memory cannot be had.
    std::uint8_t* reserve(std::size_t size) noexcept {
        if (size <= sizeof local_) return local_;
        heap_.reset(new (std::nothrow) std::uint8_t[size]);
        return heap_.get();
    }

private:
    std::uint8_t local_[256];
    std::unique_ptr<std::uint8_t[]> heap_;
};

}  // namespace bitrove::encoder
