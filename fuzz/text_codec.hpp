// Whole-text conversions for the text harness, made of the routines that the module calls
// step by step: encode_text is the size step and the write step into a new string, and
// decode_text is validate_text and the code point walk of the str builder, gathered as UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/text/decode.hpp"
#include "core/text/encode.hpp"
#include "core/text/payload.hpp"

namespace bitrove::fuzz {

// Appends the UTF-8 form of scalar value `code` to `out`.
inline void append_utf8(std::string& out, std::uint32_t code) {
    const auto byte = [](std::uint32_t value) { return static_cast<char>(static_cast<std::uint8_t>(value)); };
    if (code < 0x80) {
        out.push_back(byte(code));
    } else if (code < 0x800) {
        out.push_back(byte(0xC0 | (code >> 6)));
        out.push_back(byte(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(byte(0xE0 | (code >> 12)));
        out.push_back(byte(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(byte(0x80 | (code & 0x3F)));
    } else {
        out.push_back(byte(0xF0 | (code >> 18)));
        out.push_back(byte(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(byte(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(byte(0x80 | (code & 0x3F)));
    }
}

// The bytes of `text` (well-formed UTF-8) in `encoding`, or the encoding's ValueError.
inline Result<std::string> encode_text(TextEncoding encoding, std::string_view text) {
    Result<std::size_t> size = encoder::encoded_text_size(encoding, text);
    if (!size) return std::move(size.error());
    std::string out(*size, '\0');
    encoder::write_encoded_text(encoding, text, reinterpret_cast<std::uint8_t*>(out.data()));
    return out;
}

// The text of `input` in `encoding` as UTF-8, or the same ValueError as validate_text.
inline Result<std::string> decode_text(TextEncoding encoding, ByteSpan input) {
    Result<decoder::ValidatedText> text = decoder::validate_text(encoding, input);
    if (!text) return std::move(text.error());
    std::string out;
    out.reserve(text->payload.size() * 2);
    decoder::for_each_code_point(*text, [&out](std::uint32_t code) { append_utf8(out, code); });
    return out;
}

}  // namespace bitrove::fuzz
