// Text decoders: bytes in, well-formed text out, or a ValueError naming the first fault.
// Free of Python types.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bytes.hpp"
#include "core/result.hpp"
#include "core/text/text_encoding.hpp"
#include "core/text/windows_1252.hpp"

namespace bitrove::decoder {

using bitrove::ByteSpan;

// What a validated input holds, so that the caller can build the text with a plain
// converter: the payload after any byte order mark, in a form with no marks and no faults.
struct ValidatedText {
    TextEncoding form;   // one of Utf8, Utf16Le, Utf16Be, Utf32Le, Utf32Be, UsAscii,
                         // Iso8859_1, Windows1252 (the last decoded by the windows-1252 index)
    ByteSpan payload;    // the bytes to convert, a sub-span of the input
    std::size_t length;  // the number of code points of the text
    // The top of the width class of the text's largest code point: 0x7F (also when empty),
    // 0xFF, 0xFFFF or 0x10FFFF. It is what a str of the narrowest fitting kind is made for.
    std::uint32_t max_code_point;
};

// Checks `input` strictly in `encoding`. On success says which bytes hold the text and in
// which form; on failure gives the exact ValueError of the encoding.
Result<ValidatedText> validate_text(TextEncoding encoding, ByteSpan input);

// The code point of windows-1252 byte `byte` (per the WHATWG index; never fails).
inline std::uint32_t windows_1252_code_point(std::uint8_t byte) noexcept {
    return byte >= 0x80 && byte <= 0x9F ? kWindows1252Index80To9F[byte - 0x80] : std::uint32_t{byte};
}

}  // namespace bitrove::decoder
