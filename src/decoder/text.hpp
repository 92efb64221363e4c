// Text decoders: bytes in, well-formed text out, or a ValueError naming the first fault.
// Free of Python types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/result.hpp"
#include "common/text_encoding.hpp"

namespace bitrove::decoder {

using ByteSpan = std::span<const std::uint8_t>;

// What a validated input holds, so that the caller can build the text with a plain
// converter: the payload after any byte order mark, in a form with no marks and no faults.
struct ValidatedText {
    TextEncoding form;   // one of Utf8, Utf16Le, Utf16Be, Utf32Le, Utf32Be, UsAscii,
                         // Iso8859_1, Windows1252 (the last decoded by the windows-1252 index)
    ByteSpan payload;    // the bytes to convert, a sub-span of the input
    std::uint32_t max_code_point;  // the largest code point of the text (0 when empty)
};

// Checks `input` strictly in `encoding`. On success says which bytes hold the text and in
// which form; on failure gives the exact ValueError of the encoding.
Result<ValidatedText> validate_text(TextEncoding encoding, ByteSpan input);

// Decodes `input` to UTF-8 text, or the same ValueError as validate_text.
Result<std::string> decode_text(TextEncoding encoding, ByteSpan input);

// The code point of windows-1252 byte `byte` (per the WHATWG index; never fails).
std::uint32_t windows_1252_code_point(std::uint8_t byte) noexcept;

}  // namespace bitrove::decoder
