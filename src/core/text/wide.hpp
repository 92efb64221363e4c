// UTF-16 and UTF-32 bytes straight from a str's own representation (one, two or four bytes
// per code point), without its UTF-8 form. Pure C++: the caller hands over the code points.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/text/text_encoding.hpp"

namespace bitrove::encoder::wide {

// The layout of one UTF-16 or UTF-32 form: unit width, byte order, byte order mark.
struct Form {
    bool utf32;
    bool little_endian;
    bool with_mark;
};

// The form of a UTF-16 or UTF-32 encoding; only valid for those six.
constexpr Form form_of(TextEncoding encoding) noexcept {
    switch (encoding) {
        case TextEncoding::Utf16: return {false, false, true};
        case TextEncoding::Utf16Le: return {false, true, false};
        case TextEncoding::Utf16Be: return {false, false, false};
        case TextEncoding::Utf32: return {true, false, true};
        case TextEncoding::Utf32Le: return {true, true, false};
        default: return {true, false, false};
    }
}

constexpr bool is_wide(TextEncoding encoding) noexcept {
    return encoding >= TextEncoding::Utf16 && encoding <= TextEncoding::Utf32Be;
}

constexpr bool is_surrogate(std::uint32_t code) noexcept { return (code & 0xFFFFF800u) == 0xD800u; }

// Whether any of the `count` code points is a surrogate (which no UTF can encode). One-byte
// code points never are.
template <class Char>
bool has_surrogate(const Char* chars, std::size_t count) noexcept {
    if constexpr (sizeof(Char) == 1) {
        return false;
    } else {
        bool found = false;  // no early exit: the loop stays branch-free
        for (std::size_t i = 0; i < count; ++i) found |= is_surrogate(chars[i]);
        return found;
    }
}

// The number of bytes of `count` code points (none of them a surrogate) in `form`.
template <class Char>
std::size_t encoded_size(const Char* chars, std::size_t count, Form form) noexcept {
    const std::size_t mark = form.with_mark ? (form.utf32 ? 4 : 2) : 0;
    if (form.utf32) return mark + 4 * count;
    std::size_t supplementary = 0;
    if constexpr (sizeof(Char) == 4) {
        for (std::size_t i = 0; i < count; ++i) supplementary += chars[i] > 0xFFFF;
    }
    return mark + 2 * (count + supplementary);
}

template <bool Little, class Unit>
inline void put(std::uint8_t* out, Unit unit) noexcept {
    if constexpr ((std::endian::native == std::endian::little) != Little) {
        if constexpr (sizeof(Unit) == 2) unit = static_cast<Unit>(__builtin_bswap16(unit));
        if constexpr (sizeof(Unit) == 4) unit = __builtin_bswap32(unit);
    }
    std::memcpy(out, &unit, sizeof unit);
}

template <bool Little, class Char>
void write_utf16(const Char* chars, std::size_t count, std::uint8_t* out) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t code = chars[i];
        if (sizeof(Char) < 4 || code < 0x10000) {
            put<Little>(out, static_cast<std::uint16_t>(code));
            out += 2;
        } else {
            put<Little>(out, static_cast<std::uint16_t>(0xD800 + ((code - 0x10000) >> 10)));
            put<Little>(out + 2, static_cast<std::uint16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
            out += 4;
        }
    }
}

template <bool Little, class Char>
void write_utf32(const Char* chars, std::size_t count, std::uint8_t* out) noexcept {
    for (std::size_t i = 0; i < count; ++i) put<Little>(out + 4 * i, static_cast<std::uint32_t>(chars[i]));
}

// Writes the `count` code points (none a surrogate) in `form` to `out`, which holds
// encoded_size() bytes; the byte order mark first when the form has one.
template <class Char>
void write(const Char* chars, std::size_t count, Form form, std::uint8_t* out) noexcept {
    if (form.with_mark) {  // the marked forms are big-endian
        if (form.utf32) {
            put<false>(out, std::uint32_t{0xFEFF});
            out += 4;
        } else {
            put<false>(out, std::uint16_t{0xFEFF});
            out += 2;
        }
    }
    if (form.utf32) {
        form.little_endian ? write_utf32<true>(chars, count, out) : write_utf32<false>(chars, count, out);
    } else {
        form.little_endian ? write_utf16<true>(chars, count, out) : write_utf16<false>(chars, count, out);
    }
}

}  // namespace bitrove::encoder::wide
