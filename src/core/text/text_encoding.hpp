// The text encodings that both directions know, in one enumeration.
#pragma once

#include <cstdint>

namespace bitrove {

enum class TextEncoding : std::uint8_t {
    Utf8,
    Utf16,     // with byte order mark (big-endian when encoding; sniffed when decoding)
    Utf16Le,
    Utf16Be,
    Utf32,     // with byte order mark (big-endian when encoding; sniffed when decoding)
    Utf32Le,
    Utf32Be,
    UsAscii,
    Iso8859_1,
    Windows1252,
};

}  // namespace bitrove
