#include "core/text/encode.hpp"

#include <cstring>

#include "core/message.hpp"
#include "core/text/scan.hpp"
#include "core/text/wide.hpp"
#include "core/text/windows_1252.hpp"

namespace bitrove::encoder {

namespace {

using text_scan::ascii_run_end;
using text_scan::read_code_point;

const std::uint8_t* bytes_of(std::string_view text) noexcept {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

// Number of continuation bytes (10xxxxxx) and of four-byte leads (11110xxx) in well-formed
// UTF-8: the first tells code points from bytes, the second the UTF-16 surrogate pairs.
struct SequenceCounts {
    std::size_t continuation_bytes = 0;
    std::size_t four_byte_leads = 0;
};

// Number of bytes of `flags` whose bit 7 is set, for flags with no other bit set (a
// multiply adds the bytes into the top one; targets without a popcount instruction would
// otherwise call a library routine).
std::size_t count_flagged_bytes(std::uint64_t flags) noexcept {
    return static_cast<std::size_t>(((flags >> 7) * 0x0101010101010101ULL) >> 56);
}

SequenceCounts count_sequences(std::string_view text) noexcept {
    constexpr std::uint64_t kHigh = text_scan::kHighBitOfEachByte;
    const std::uint8_t* p = bytes_of(text);
    const std::uint8_t* const end = p + text.size();
    SequenceCounts counts;
    // Eight bytes at a time: a byte's bits 7..4 move to bit 7 of the same byte by shifts
    // of 0..3, which never carry a neighbour's bit into bit 7.
    for (; end - p >= 8; p += 8) {
        const std::uint64_t word = bytes::load_native<std::uint64_t>(p);
        if ((word & kHigh) == 0) continue;
        counts.continuation_bytes += count_flagged_bytes(word & ~(word << 1) & kHigh);
        counts.four_byte_leads += count_flagged_bytes(word & (word << 1) & (word << 2) & (word << 3) & kHigh);
    }
    for (; p < end; ++p) {
        counts.continuation_bytes += (*p & 0xC0) == 0x80;
        counts.four_byte_leads += *p >= 0xF0;
    }
    return counts;
}

std::size_t count_code_points(std::string_view text) noexcept {
    return text.size() - count_sequences(text).continuation_bytes;
}

// One UTF-16 unit per code point, two for those above U+FFFF (four-byte sequences).
std::size_t count_utf16_units(std::string_view text) noexcept {
    const SequenceCounts counts = count_sequences(text);
    return text.size() - counts.continuation_bytes + counts.four_byte_leads;
}

// The ValueError "Character '{char}' (U+{code}) is not valid {name}" for the character
// that starts at byte `at` of `text`.
BITROVE_COLD Error character_error(std::string_view text, std::size_t at, std::string_view name) {
    const std::uint8_t* p = bytes_of(text) + at;
    const std::size_t length = text_scan::sequence_length(*p);
    const std::uint32_t code = read_code_point(p);
    return value_error(message::concat({"Character '", text.substr(at, length), "' (U+", message::code_point(code),
                                        ") is not valid ", name}));
}

// The windows-1252 byte of code point `code` (not ASCII), or -1 when it has none.
int windows_1252_byte(std::uint32_t code) noexcept {
    if (code >= 0xA0 && code <= 0xFF) return static_cast<int>(code);
    for (std::size_t i = 0; i < kWindows1252Index80To9F.size(); ++i) {
        if (kWindows1252Index80To9F[i] == code) return static_cast<int>(0x80 + i);
    }
    return -1;
}

Result<std::size_t> us_ascii_size(std::string_view text) {
    const std::size_t end = ascii_run_end(bytes_of(text), 0, text.size());
    if (end != text.size()) return character_error(text, end, "US-ASCII");
    return text.size();
}

Result<std::size_t> iso_8859_1_size(std::string_view text) {
    const std::uint8_t* data = bytes_of(text);
    const std::size_t start = ascii_run_end(data, 0, text.size());
    std::size_t continuation_bytes = 0;
    for (std::size_t i = start; i < text.size(); ++i) {
        // Leads C2 and C3 start U+0080..U+00FF; every later lead starts a character above.
        if (data[i] >= 0xC4) return character_error(text, i, "ISO-8859-1");
        continuation_bytes += (data[i] & 0xC0) == 0x80;
    }
    return text.size() - continuation_bytes;
}

Result<std::size_t> windows_1252_size(std::string_view text) {
    const std::uint8_t* data = bytes_of(text);
    const std::uint8_t* p = data + ascii_run_end(data, 0, text.size());
    const std::uint8_t* const end = data + text.size();
    std::size_t size = static_cast<std::size_t>(p - data);
    while (p < end) {
        const std::uint32_t code = read_code_point(p);
        if (code >= 0x80 && windows_1252_byte(code) < 0) return value_error("Failed to encode to Windows-1252");
        ++size;
    }
    return size;
}

// Writes the single-byte form of each code point, `to_byte` mapping the non-ASCII ones
// (all of which have a byte, as the size step checked).
template <class ToByte>
struct SingleByteWriter {
    std::uint8_t* out;
    void operator()(std::uint32_t code) noexcept { *out++ = code < 0x80 ? static_cast<std::uint8_t>(code) : ToByte{}(code); }
};

struct Latin1Byte {
    std::uint8_t operator()(std::uint32_t code) const noexcept { return static_cast<std::uint8_t>(code); }
};

struct Windows1252Byte {
    std::uint8_t operator()(std::uint32_t code) const noexcept {
        return static_cast<std::uint8_t>(windows_1252_byte(code));
    }
};

template <class ToByte>
void write_single_byte(std::string_view text, std::uint8_t* out) noexcept {
    const std::uint8_t* data = bytes_of(text);
    const std::size_t ascii_end = ascii_run_end(data, 0, text.size());
    if (ascii_end != 0) std::memcpy(out, data, ascii_end);
    text_scan::for_each_utf8_code_point(data + ascii_end, data + text.size(), SingleByteWriter<ToByte>{out + ascii_end});
}

// Writes the text through `Writer` after an optional byte order mark.
template <class Writer>
void write_units(std::string_view text, std::uint8_t* out, bool with_mark) noexcept {
    Writer writer{out};
    if (with_mark) writer(0xFEFF);
    const std::uint8_t* p = bytes_of(text);
    text_scan::for_each_utf8_code_point(p, p + text.size(), writer);
}

}  // namespace

Result<std::size_t> encoded_text_size(TextEncoding encoding, std::string_view text) {
    switch (encoding) {
        case TextEncoding::Utf8: return text.size();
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
    return value_error("Unknown text encoding");
}

void write_encoded_text(TextEncoding encoding, std::string_view text, std::uint8_t* out) noexcept {
    switch (encoding) {
        case TextEncoding::Utf8:
        case TextEncoding::UsAscii:
            if (!text.empty()) std::memcpy(out, text.data(), text.size());
            return;
        case TextEncoding::Utf16: write_units<wide::Utf16Writer<false>>(text, out, true); return;
        case TextEncoding::Utf16Be: write_units<wide::Utf16Writer<false>>(text, out, false); return;
        case TextEncoding::Utf16Le: write_units<wide::Utf16Writer<true>>(text, out, false); return;
        case TextEncoding::Utf32: write_units<wide::Utf32Writer<false>>(text, out, true); return;
        case TextEncoding::Utf32Be: write_units<wide::Utf32Writer<false>>(text, out, false); return;
        case TextEncoding::Utf32Le: write_units<wide::Utf32Writer<true>>(text, out, false); return;
        case TextEncoding::Iso8859_1: write_single_byte<Latin1Byte>(text, out); return;
        case TextEncoding::Windows1252: write_single_byte<Windows1252Byte>(text, out); return;
    }
}

}  // namespace bitrove::encoder
