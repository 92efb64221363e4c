/*
 * Turns well-formed UTF-8 into the bytes of a chosen encoding in two steps that share the same
 * arguments. encoded_text_size walks the text first, rejects characters the encoding lacks and
 * returns the exact byte count. The caller then provides a buffer of that size, and
 * write_encoded_text fills it without checking anything again. encode_text runs both steps into a
 * std::string. No state is kept between the steps, so the text must stay unchanged from one to the
 * other.
 */
#include "encoder/text.hpp"

#include <cstring>

#include "common/message.hpp"
#include "common/text_scan.hpp"
#include "common/windows_1252.hpp"

namespace bitrove::encoder {

namespace {

using text_scan::ascii_run_end;
using text_scan::read_code_point;

// Unsigned bytes keep comparisons such as data[i] >= 0xC4 right on platforms where plain char is
// signed.
const std::uint8_t* bytes_of(std::string_view text) noexcept {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

// Number of code points of well-formed UTF-8: every byte but the continuation bytes.
std::size_t count_code_points(std::string_view text) noexcept {
    std::size_t count = 0;
    // For the bytes C3 A9 (U+00E9), C3 adds 1 and A9 adds 0, since A9 & 0xC0 is 0x80.
    for (const unsigned char byte : text) count += (byte & 0xC0) != 0x80;
    return count;
}

// Number of UTF-16 units of well-formed UTF-8: one per code point, two for four-byte
// sequences (the code points above U+FFFF).
std::size_t count_utf16_units(std::string_view text) noexcept {
    std::size_t count = 0;
    // A lead byte of F0 or above adds the second unit: F0 9F 98 80 (U+1F600) gives 2 + 0 + 0 + 0.
    for (const unsigned char byte : text) count += std::size_t{(byte & 0xC0) != 0x80} + std::size_t{byte >= 0xF0};
    return count;
}

// The ValueError "Character '{char}' (U+{code}) is not valid {name}" for the character
// that starts at byte `at` of `text`.
Error character_error(std::string_view text, std::size_t at, std::string_view name) {
    const std::uint8_t* p = bytes_of(text) + at;
    // The length is taken before read_code_point, which moves p past the character.
    const std::size_t length = text_scan::sequence_length(*p);
    const std::uint32_t code = read_code_point(p);
    return value_error(message::concat({"Character '", text.substr(at, length), "' (U+", message::code_point(code),
                                        ") is not valid ", name}));
}

// The windows-1252 byte of code point `code` (not ASCII), or -1 when it has none.
int windows_1252_byte(std::uint32_t code) noexcept {
    // From A0 to FF the byte equals the code point; only 80 to 9F need the table. U+20AC, at index
    // 0, gives byte 0x80. Callers handle ASCII themselves before coming here.
    if (code >= 0xA0 && code <= 0xFF) return static_cast<int>(code);
    for (std::size_t i = 0; i < kWindows1252Index80To9F.size(); ++i) {
        if (kWindows1252Index80To9F[i] == code) return static_cast<int>(0x80 + i);
    }
    return -1;
}

// The ASCII run stops at the first byte above 0x7F. In well-formed text that is a lead byte, so
// character_error can decode the character there.
Result<std::size_t> us_ascii_size(std::string_view text) {
    const std::size_t end = ascii_run_end(bytes_of(text), 0, text.size());
    if (end != text.size()) return character_error(text, end, "US-ASCII");
    return text.size();
}

// Works on bytes without decoding. Continuation bytes lie below C0, so they never pass the C4
// test, and an error index is always the start of a character.
Result<std::size_t> iso_8859_1_size(std::string_view text) {
    const std::uint8_t* data = bytes_of(text);
    const std::size_t start = ascii_run_end(data, 0, text.size());
    std::size_t continuation_bytes = 0;
    for (std::size_t i = start; i < text.size(); ++i) {
        // Leads C2 and C3 start U+0080..U+00FF; every later lead starts a character above.
        if (data[i] >= 0xC4) return character_error(text, i, "ISO-8859-1");
        continuation_bytes += (data[i] & 0xC0) == 0x80;
    }
    // Each accepted non-ASCII character has two bytes here and one in the output: 61 C3 A9 is 3
    // bytes with 1 continuation byte, so the size is 2.
    return text.size() - continuation_bytes;
}

// Has to decode each character after the ASCII prefix, because the code points with a byte in 80
// to 9F are scattered. Its error text is fixed and does not name the character.
Result<std::size_t> windows_1252_size(std::string_view text) {
    const std::uint8_t* data = bytes_of(text);
    const std::uint8_t* p = data + ascii_run_end(data, 0, text.size());
    const std::uint8_t* const end = data + text.size();
    // The ASCII prefix is already counted, one output byte per input byte.
    std::size_t size = static_cast<std::size_t>(p - data);
    while (p < end) {
        const std::uint32_t code = read_code_point(p);
        if (code >= 0x80 && windows_1252_byte(code) < 0) return value_error("Failed to encode to Windows-1252");
        ++size;
    }
    return size;
}

// Writes the single-byte form of well-formed text whose characters all have one
// (checked by the size step), `to_byte` mapping each non-ASCII code point.
template <class ToByte>
void write_single_byte(std::string_view text, std::uint8_t* out, ToByte to_byte) noexcept {
    const std::uint8_t* data = bytes_of(text);
    const std::size_t ascii_end = ascii_run_end(data, 0, text.size());
    std::memcpy(out, data, ascii_end);
    out += ascii_end;
    const std::uint8_t* p = data + ascii_end;
    const std::uint8_t* const end = data + text.size();
    while (p < end) {
        // ASCII between other characters is copied directly, so to_byte receives only code points
        // from 0x80 up.
        if (*p < 0x80) {
            *out++ = *p++;
            continue;
        }
        *out++ = to_byte(read_code_point(p));
    }
}

// Takes `out` by reference and leaves it after the unit, so calls can be chained. Shifting the
// value makes the byte order independent of the host: 0xFEFF gives FE FF in big-endian form, FF FE
// in little-endian.
template <bool LittleEndian>
void put_unit16(std::uint8_t*& out, std::uint32_t unit) noexcept {
    const auto high = static_cast<std::uint8_t>(unit >> 8);
    const auto low = static_cast<std::uint8_t>(unit & 0xFF);
    out[0] = LittleEndian ? low : high;
    out[1] = LittleEndian ? high : low;
    out += 2;
}

template <bool LittleEndian>
void put_unit32(std::uint8_t*& out, std::uint32_t unit) noexcept {
    for (int i = 0; i < 4; ++i) {
        // Little-endian shifts run 0, 8, 16, 24 and big-endian ones 24, 16, 8, 0, so 0xFEFF in
        // big-endian form gives 00 00 FE FF.
        const int shift = LittleEndian ? 8 * i : 24 - 8 * i;
        out[i] = static_cast<std::uint8_t>((unit >> shift) & 0xFF);
    }
    out += 4;
}

// Writes two bytes for each unit counted by count_utf16_units; the two must agree or the buffer is
// overrun or left partly unset. `out` is a local copy, so the caller's pointer does not move.
template <bool LittleEndian>
void write_utf16(std::string_view text, std::uint8_t* out) noexcept {
    const std::uint8_t* p = bytes_of(text);
    const std::uint8_t* const end = p + text.size();
    while (p < end) {
        // Runs of ASCII widen eight bytes at a time.
        if (end - p >= 8 && (text_scan::load_word(p) & text_scan::kHighBitOfEachByte) == 0) {
            for (int i = 0; i < 8; ++i) put_unit16<LittleEndian>(out, p[i]);
            p += 8;
            continue;
        }
        // Reached when the next eight bytes are not all ASCII or fewer than eight remain. It takes
        // one character, then the loop tries a whole word again.
        const std::uint32_t code = read_code_point(p);
        if (code < 0x10000) {
            put_unit16<LittleEndian>(out, code);
        } else {
            // A surrogate pair, high half first: U+1F600 less 0x10000 is 0xF600, whose top bits
            // 0x3D give D83D and whose low ten bits 0x200 give DE00.
            put_unit16<LittleEndian>(out, 0xD800 + ((code - 0x10000) >> 10));
            put_unit16<LittleEndian>(out, 0xDC00 + ((code - 0x10000) & 0x3FF));
        }
    }
}

template <bool LittleEndian>
void write_utf32(std::string_view text, std::uint8_t* out) noexcept {
    const std::uint8_t* p = bytes_of(text);
    const std::uint8_t* const end = p + text.size();
    while (p < end) {
        // The length test comes first so that the word load stays inside the text.
        if (end - p >= 8 && (text_scan::load_word(p) & text_scan::kHighBitOfEachByte) == 0) {
            for (int i = 0; i < 8; ++i) put_unit32<LittleEndian>(out, p[i]);
            p += 8;
            continue;
        }
        put_unit32<LittleEndian>(out, read_code_point(p));
    }
}

}  // namespace

// The result must equal what write_encoded_text writes for the same arguments, so a change to one
// needs the matching change in the other.
Result<std::size_t> encoded_text_size(TextEncoding encoding, std::string_view text) {
    switch (encoding) {
        case TextEncoding::Utf8: return text.size();
        // The extra 2 bytes hold the byte order mark, which is present even for empty text; the Le
        // and Be forms have none.
        case TextEncoding::Utf16: return 2 + 2 * count_utf16_units(text);
        case TextEncoding::Utf16Le:
        case TextEncoding::Utf16Be: return 2 * count_utf16_units(text);
        case TextEncoding::Utf32: return 4 + 4 * count_code_points(text);
        case TextEncoding::Utf32Le:
        case TextEncoding::Utf32Be: return 4 * count_code_points(text);
        case TextEncoding::UsAscii: return us_ascii_size(text);
        case TextEncoding::Iso8859_1: return iso_8859_1_size(text);
        case TextEncoding::Windows1252: return windows_1252_size(text);
    }
    // Reached only by a value outside the enumerators, since each case returns.
    return value_error("Unknown text encoding");
}

// Requires that encoded_text_size succeeded for the same encoding and text, and that `out` has
// room for that many bytes.
void write_encoded_text(TextEncoding encoding, std::string_view text, std::uint8_t* out) noexcept {
    switch (encoding) {
        case TextEncoding::Utf8:
        case TextEncoding::UsAscii:
            // An empty view may hold a null pointer, so the copy is skipped.
            if (!text.empty()) std::memcpy(out, text.data(), text.size());
            return;
        case TextEncoding::Utf16:
            // The call moves `out` past the mark, so the text starts at byte 2. The forms with a
            // mark are big-endian.
            put_unit16<false>(out, 0xFEFF);
            write_utf16<false>(text, out);
            return;
        case TextEncoding::Utf16Be: write_utf16<false>(text, out); return;
        case TextEncoding::Utf16Le: write_utf16<true>(text, out); return;
        case TextEncoding::Utf32:
            put_unit32<false>(out, 0xFEFF);
            write_utf32<false>(text, out);
            return;
        case TextEncoding::Utf32Be: write_utf32<false>(text, out); return;
        case TextEncoding::Utf32Le: write_utf32<true>(text, out); return;
        case TextEncoding::Iso8859_1:
            // The cast keeps the low byte, which is the whole code point only because the size
            // step refused everything above U+00FF.
            write_single_byte(text, out, [](std::uint32_t code) { return static_cast<std::uint8_t>(code); });
            return;
        case TextEncoding::Windows1252:
            write_single_byte(text, out,
                              [](std::uint32_t code) { return static_cast<std::uint8_t>(windows_1252_byte(code)); });
            return;
    }
}

Result<std::string> encode_text(TextEncoding encoding, std::string_view text) {
    Result<std::size_t> size = encoded_text_size(encoding, text);
    // The error passes on unchanged, before any buffer is allocated.
    if (!size) return std::move(size.error());
    std::string out(*size, '\0');
    write_encoded_text(encoding, text, reinterpret_cast<std::uint8_t*>(out.data()));
    return out;
}

}  // namespace bitrove::encoder
