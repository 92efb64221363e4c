// The packet reader's field window: ceil(bits / 8) whole bytes from the byte that holds the
// field's first bit, and the field value taken from their least significant end. Pure C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "core/bits.hpp"
#include "core/bytes.hpp"
#include "core/cold.hpp"
#include "core/message.hpp"

namespace bitrove::decoder {

// "range {which} index {index} out of range for slice of length {length}".
BITROVE_COLD inline std::string window_out_of_range(const char* which, std::uint64_t index, std::uint64_t length) {
    return message::concat({"range ", which, " index ", message::decimal(index), " out of range for slice of length ",
                            message::decimal(length)});
}

// Sets `window` to the bytes of `packet` that hold a field of `bits` bits starting at bit
// `start` and returns nothing, or returns the text of the out-of-range failure.
inline std::optional<std::string> find_window(ByteSpan packet, std::uint64_t start, std::uint32_t bits,
                                              ByteSpan* window) {
    const std::uint64_t first = start / 8;
    const std::uint64_t end = first + (std::uint64_t{bits} + 7) / 8;  // below 2^62: no overflow
    const std::uint64_t length = packet.size();
    if (first > length) return window_out_of_range("start", first, length);
    if (end > length) return window_out_of_range("end", end, length);
    *window = packet.subspan(first, end - first);
    return std::nullopt;
}

// The field value of a window of at most 8 bytes (a field of at most 64 bits): its bytes
// most significant first (after reversing them for little byte order), cut to `bits` bits
// or, with `reverse_bits`, their low `bits` bits reversed end for end.
inline std::uint64_t field_value(ByteSpan window, bool little, std::uint32_t bits, bool reverse_bits) noexcept {
    std::uint64_t acc = 0;
    const std::size_t n = window.size();
    for (std::size_t i = 0; i < n; ++i) acc = acc << 8 | window[little ? n - 1 - i : i];
    return reverse_bits ? bits::reverse_low_bits(acc, bits) : acc & bits::low_mask(bits);
}

// A window's bytes in reverse order (text in little byte order): on the stack when small.
class ReversedWindow {
public:
    // The reversed bytes, or an empty span with `*failed` set when the memory cannot be had.
    ByteSpan reverse(ByteSpan window, bool* failed) noexcept {
        std::uint8_t* out = local_;
        if (window.size() > sizeof local_) {
            heap_.reset(new (std::nothrow) std::uint8_t[window.size()]);
            out = heap_.get();
            if (out == nullptr) {
                *failed = true;
                return {};
            }
        }
        for (std::size_t i = 0; i < window.size(); ++i) out[i] = window[window.size() - 1 - i];
        return ByteSpan(out, window.size());
    }

private:
    std::uint8_t local_[256];
    std::unique_ptr<std::uint8_t[]> heap_;
};

}  // namespace bitrove::decoder
