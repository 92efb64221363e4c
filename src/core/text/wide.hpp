// UTF-16 and UTF-32 bytes from code points: the one writer of each form, fed from UTF-8
// text by the text encoders and from a str's own representation (one, two or four bytes
// per code point) by the str encoders. Free of Python types: the caller hands over the
// code points.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bytes.hpp"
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

// Writes each code point it is given as UTF-16 units (a surrogate pair above U+FFFF) in
// the given byte order. A code point sink: the text encoders feed it from UTF-8, the str
// encoders from a str's own code points.
template <bool Little>
struct Utf16Writer {
    std::uint8_t* out;
    void operator()(std::uint32_t code) noexcept {
        if (code < 0x10000) {
            out = bytes::store<std::uint16_t, Little>(out, static_cast<std::uint16_t>(code));
        } else {
            out = bytes::store<std::uint16_t, Little>(out, static_cast<std::uint16_t>(0xD800 + ((code - 0x10000) >> 10)));
            out = bytes::store<std::uint16_t, Little>(out, static_cast<std::uint16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        }
    }
};

// Writes each code point it is given as one UTF-32 unit in the given byte order.
template <bool Little>
struct Utf32Writer {
    std::uint8_t* out;
    void operator()(std::uint32_t code) noexcept { out = bytes::store<std::uint32_t, Little>(out, code); }
};

// Feeds the `count` code points to `Writer` writing at `out`. The writer is a local, so its
// output pointer lives in a register.
template <class Writer, class Char>
void write_all(const Char* chars, std::size_t count, std::uint8_t* out) noexcept {
    Writer writer{out};
    for (std::size_t i = 0; i < count; ++i) writer(chars[i]);
}

// Writes the `count` code points (none a surrogate) in `form` to `out`, which holds
// encoded_size() bytes; the byte order mark first when the form has one.
template <class Char>
void write(const Char* chars, std::size_t count, Form form, std::uint8_t* out) noexcept {
    if (form.with_mark) {  // the marked forms are big-endian
        out = form.utf32 ? bytes::store<std::uint32_t, false>(out, 0xFEFF)
                         : bytes::store<std::uint16_t, false>(out, 0xFEFF);
    }
    if (form.utf32) {
        form.little_endian ? write_all<Utf32Writer<true>>(chars, count, out)
                           : write_all<Utf32Writer<false>>(chars, count, out);
    } else {
        form.little_endian ? write_all<Utf16Writer<true>>(chars, count, out)
                           : write_all<Utf16Writer<false>>(chars, count, out);
    }
}

}  // namespace bitrove::encoder::wide
