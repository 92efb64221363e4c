// Reading the code points of a validated text: the payload is known to be well-formed in
// its form, so nothing is checked here. Shared by the UTF-8 and the str builders.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bytes.hpp"
#include "core/text/decode.hpp"
#include "core/text/scan.hpp"

namespace bitrove::decoder {

template <bool LittleEndian, class Sink>
void for_each_utf16_code_point(const ValidatedText& text, Sink& sink) {
    const std::uint8_t* p = text.payload.data();
    const std::uint8_t* const end = p + text.payload.size();
    if (text.max_code_point <= 0xFFFF) {
        // No surrogate pairs: every unit is a code point (a loop compilers vectorise).
        for (; p < end; p += 2) sink(bytes::load<std::uint16_t, LittleEndian>(p));
        return;
    }
    while (p < end) {
        const std::uint32_t unit = bytes::load<std::uint16_t, LittleEndian>(p);
        p += 2;
        if ((unit & 0xFC00) != 0xD800) {
            sink(unit);
            continue;
        }
        const std::uint32_t low = bytes::load<std::uint16_t, LittleEndian>(p);
        p += 2;
        sink(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    }
}

template <bool LittleEndian, class Sink>
void for_each_utf32_code_point(const ValidatedText& text, Sink& sink) {
    const std::uint8_t* p = text.payload.data();
    const std::uint8_t* const end = p + text.payload.size();
    for (; p < end; p += 4) sink(bytes::load<std::uint32_t, LittleEndian>(p));
}

// Calls `sink(code_point)` for each code point of `text`, in order. The sink is taken by
// value so that an output pointer inside it can live in a register.
template <class Sink>
void for_each_code_point(const ValidatedText& text, Sink sink) {
    const std::uint8_t* p = text.payload.data();
    const std::uint8_t* const end = p + text.payload.size();
    switch (text.form) {
        case TextEncoding::Utf8: text_scan::for_each_utf8_code_point(p, end, sink); return;
        case TextEncoding::Utf16Le: for_each_utf16_code_point<true>(text, sink); return;
        case TextEncoding::Utf16Be: for_each_utf16_code_point<false>(text, sink); return;
        case TextEncoding::Utf32Le: for_each_utf32_code_point<true>(text, sink); return;
        case TextEncoding::Utf32Be: for_each_utf32_code_point<false>(text, sink); return;
        case TextEncoding::Windows1252:
            for (; p < end; ++p) sink(windows_1252_code_point(*p));
            return;
        case TextEncoding::UsAscii:
        case TextEncoding::Iso8859_1:
            for (; p < end; ++p) sink(std::uint32_t{*p});
            return;
        case TextEncoding::Utf16:  // never a payload form: validation resolves the byte order
        case TextEncoding::Utf32: return;
    }
}

}  // namespace bitrove::decoder
