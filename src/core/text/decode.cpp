#include "core/text/decode.hpp"

#include <algorithm>

#include "core/message.hpp"
#include "core/text/scan.hpp"

namespace bitrove::decoder {

namespace {

// What a scan of a payload finds: its number of code points and its width class.
struct Scan {
    std::size_t length;
    std::uint32_t max_code_point;
};

// The top of the width class (ASCII, Latin-1, BMP, all) that holds `value`. Applied to
// the bitwise OR of code points it gives the class of their largest, as the class bounds
// are powers of two.
constexpr std::uint32_t width_class(std::uint32_t value) noexcept {
    return value < 0x80 ? 0x7F : value < 0x100 ? 0xFF : value < 0x10000 ? 0xFFFF : 0x10FFFF;
}

ValidatedText validated(TextEncoding form, ByteSpan payload, const Scan& scan) noexcept {
    return {form, payload, scan.length, scan.max_code_point};
}

BITROVE_COLD Error invalid_utf8(std::size_t length, std::size_t index) {
    return value_error(message::concat({"Invalid UTF-8 bytes: invalid utf-8 sequence of ",
                                        message::decimal(std::uint64_t{length}), " bytes from index ",
                                        message::decimal(std::uint64_t{index})}));
}

BITROVE_COLD Error incomplete_utf8(std::size_t index) {
    return value_error(message::concat(
        {"Invalid UTF-8 bytes: incomplete utf-8 byte sequence from index ", message::decimal(std::uint64_t{index})}));
}

BITROVE_COLD Error lone_utf16_surrogate() {
    return value_error("Invalid UTF-16 sequence: invalid utf-16: lone surrogate found");
}

BITROVE_COLD Error invalid_utf32(std::uint32_t unit) {
    return value_error(message::concat({"Invalid UTF-32 codepoint: 0x", message::hex_unit32(unit)}));
}

BITROVE_COLD Error invalid_us_ascii(std::uint8_t byte) {
    return value_error(message::concat({"Invalid US-ASCII byte: 0x", message::hex_byte(byte), " (must be <= 0x7F)"}));
}

// Strict UTF-8 (Unicode Table 3-7). The error names the first ill-formed sequence by the
// length of its longest valid prefix plus one, or says the input ends inside it.
Result<Scan> scan_utf8(ByteSpan input) {
    const std::uint8_t* const data = input.data();
    const std::size_t size = input.size();
    std::size_t continuation_bytes = 0;
    std::uint8_t max_lead = 0;
    std::size_t i = 0;
    while (i < size) {
        if (size - i >= 8) {
            const std::uint64_t high_bits = bytes::load_native<std::uint64_t>(data + i) & text_scan::kHighBitOfEachByte;
            if (high_bits == 0) {
                i += 8;
                continue;
            }
            i += text_scan::first_high_byte(high_bits);
        } else if (data[i] < 0x80) {
            ++i;
            continue;
        }
        const std::uint8_t lead = data[i];
        max_lead = std::max(max_lead, lead);
        // The common well-formed two- and three-byte sequences first.
        if (lead >= 0xC2 && lead < 0xE0 && size - i >= 2 && (data[i + 1] & 0xC0) == 0x80) {
            continuation_bytes += 1;
            i += 2;
            continue;
        }
        if (lead >= 0xE1 && lead < 0xF0 && lead != 0xED && size - i >= 3 && (data[i + 1] & 0xC0) == 0x80 &&
            (data[i + 2] & 0xC0) == 0x80) {
            continuation_bytes += 2;
            i += 3;
            continue;
        }
        if (lead < 0xC2 || lead > 0xF4) return invalid_utf8(1, i);
        std::size_t sequence = 2;
        std::uint8_t second_min = 0x80;
        std::uint8_t second_max = 0xBF;
        if (lead >= 0xF0) {
            sequence = 4;
            if (lead == 0xF0) second_min = 0x90;  // below: overlong
            if (lead == 0xF4) second_max = 0x8F;  // above: beyond U+10FFFF
        } else if (lead >= 0xE0) {
            sequence = 3;
            if (lead == 0xE0) second_min = 0xA0;  // below: overlong
            if (lead == 0xED) second_max = 0x9F;  // above: surrogates
        }
        if (size - i < 2) return incomplete_utf8(i);
        if (data[i + 1] < second_min || data[i + 1] > second_max) return invalid_utf8(1, i);
        for (std::size_t k = 2; k < sequence; ++k) {
            if (size - i <= k) return incomplete_utf8(i);
            if ((data[i + k] & 0xC0) != 0x80) return invalid_utf8(k, i);
        }
        continuation_bytes += sequence - 1;
        i += sequence;
    }
    // Leads C2 and C3 start U+0080..U+00FF, C4 to DF up to U+07FF, E0 to EF up to U+FFFF.
    const std::uint32_t max_code_point = max_lead == 0 ? 0x7F : max_lead < 0xC4 ? 0xFF : max_lead < 0xF0 ? 0xFFFF : 0x10FFFF;
    return Scan{size - continuation_bytes, max_code_point};
}

// Strict UTF-16 of an even number of bytes: every surrogate unit must be a high one
// directly followed by a low one.
template <bool LittleEndian>
Result<Scan> scan_utf16(ByteSpan input) {
    constexpr std::size_t kBlock = 32;
    const std::uint8_t* const data = input.data();
    const std::size_t units = input.size() / 2;
    std::uint32_t seen = 0;  // OR of the units outside surrogate pairs
    std::size_t pairs = 0;
    std::size_t i = 0;
    while (i < units) {
        const std::size_t stop = std::min(units, i + kBlock);
        if (stop - i == kBlock) {
            // Whole blocks without surrogates, checked without branches.
            std::uint32_t block_seen = 0;
            unsigned surrogates = 0;
            for (std::size_t k = 0; k < kBlock; ++k) {
                const std::uint32_t unit = bytes::load<std::uint16_t, LittleEndian>(data + 2 * (i + k));
                block_seen |= unit;
                surrogates |= (unit & 0xF800) == 0xD800;
            }
            if (surrogates == 0) {
                seen |= block_seen;
                i = stop;
                continue;
            }
        }
        while (i < stop) {
            const std::uint32_t unit = bytes::load<std::uint16_t, LittleEndian>(data + 2 * i);
            if ((unit & 0xF800) != 0xD800) {
                seen |= unit;
                ++i;
                continue;
            }
            if (unit >= 0xDC00 || i + 1 >= units) return lone_utf16_surrogate();
            if ((bytes::load<std::uint16_t, LittleEndian>(data + 2 * (i + 1)) & 0xFC00) != 0xDC00) return lone_utf16_surrogate();
            ++pairs;
            i += 2;
        }
    }
    return Scan{units - pairs, pairs != 0 ? 0x10FFFF : width_class(seen)};
}

constexpr bool is_scalar_value(std::uint32_t unit) noexcept {
    return unit <= 0x10FFFF && (unit & 0xFFFFF800) != 0xD800;
}

// Strict UTF-32 of a multiple of 4 bytes: every unit must be a Unicode scalar value.
template <bool LittleEndian>
Result<Scan> scan_utf32(ByteSpan input) {
    constexpr std::size_t kBlock = 16;
    const std::uint8_t* const data = input.data();
    const std::size_t units = input.size() / 4;
    std::uint32_t seen = 0;
    std::size_t i = 0;
    while (i < units) {
        const std::size_t stop = std::min(units, i + kBlock);
        if (stop - i == kBlock) {
            std::uint32_t block_seen = 0;
            unsigned faults = 0;
            for (std::size_t k = 0; k < kBlock; ++k) {
                const std::uint32_t unit = bytes::load<std::uint32_t, LittleEndian>(data + 4 * (i + k));
                block_seen |= unit;
                faults |= !is_scalar_value(unit);
            }
            if (faults == 0) {
                seen |= block_seen;
                i = stop;
                continue;
            }
        }
        for (; i < stop; ++i) {
            const std::uint32_t unit = bytes::load<std::uint32_t, LittleEndian>(data + 4 * i);
            if (!is_scalar_value(unit)) return invalid_utf32(unit);
            seen |= unit;
        }
    }
    return Scan{units, width_class(seen)};
}

Result<ValidatedText> validate_utf16(ByteSpan input, bool little_endian) {
    if (input.size() % 2 != 0) return value_error("UTF-16 requires an even number of bytes");
    Result<Scan> scan = little_endian ? scan_utf16<true>(input) : scan_utf16<false>(input);
    if (!scan) return std::move(scan.error());
    return validated(little_endian ? TextEncoding::Utf16Le : TextEncoding::Utf16Be, input, *scan);
}

Result<ValidatedText> validate_utf32(ByteSpan input, bool little_endian) {
    if (input.size() % 4 != 0) return value_error("UTF-32 requires a multiple of 4 bytes");
    Result<Scan> scan = little_endian ? scan_utf32<true>(input) : scan_utf32<false>(input);
    if (!scan) return std::move(scan.error());
    return validated(little_endian ? TextEncoding::Utf32Le : TextEncoding::Utf32Be, input, *scan);
}

bool starts_with(ByteSpan input, std::initializer_list<std::uint8_t> prefix) noexcept {
    return input.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), input.begin());
}

// UTF-16 with an optional byte order mark, big-endian without one.
Result<ValidatedText> validate_utf16_with_mark(ByteSpan input) {
    if (input.size() < 2 || input.size() % 2 != 0) {
        return value_error("UTF-16 requires an even number of bytes with at least 2 bytes");
    }
    if (starts_with(input, {0xFE, 0xFF})) return validate_utf16(input.subspan(2), false);
    if (starts_with(input, {0xFF, 0xFE})) return validate_utf16(input.subspan(2), true);
    return validate_utf16(input, false);
}

// UTF-32 with an optional byte order mark, big-endian without one.
Result<ValidatedText> validate_utf32_with_mark(ByteSpan input) {
    if (input.size() < 4 || input.size() % 4 != 0) {
        return value_error("UTF-32 requires a multiple of 4 bytes with at least 4 bytes");
    }
    if (starts_with(input, {0xFF, 0xFE, 0x00, 0x00})) return validate_utf32(input.subspan(4), true);
    if (starts_with(input, {0x00, 0x00, 0xFE, 0xFF})) return validate_utf32(input.subspan(4), false);
    return validate_utf32(input, false);
}

Result<ValidatedText> validate_utf8(ByteSpan input) {
    Result<Scan> scan = scan_utf8(input);
    if (!scan) return std::move(scan.error());
    return validated(TextEncoding::Utf8, input, *scan);
}

Result<ValidatedText> validate_us_ascii(ByteSpan input) {
    const std::size_t end = text_scan::ascii_run_end(input.data(), 0, input.size());
    if (end != input.size()) return invalid_us_ascii(input[end]);
    return validated(TextEncoding::UsAscii, input, Scan{input.size(), 0x7F});
}

ValidatedText validate_iso_8859_1(ByteSpan input) noexcept {
    const bool ascii = text_scan::ascii_run_end(input.data(), 0, input.size()) == input.size();
    return validated(TextEncoding::Iso8859_1, input, Scan{input.size(), ascii ? 0x7Fu : 0xFFu});
}

// A failure of the encoding that a byte order mark selected, in windows-1252's words.
Result<ValidatedText> with_windows_1252_failure(Result<ValidatedText> marked) {
    if (!marked) return value_error("Failed to decode Windows-1252 bytes");
    return marked;
}

// The WHATWG decode: a UTF-8 or UTF-16 byte order mark selects that encoding for the
// rest, otherwise every byte is a windows-1252 character.
Result<ValidatedText> validate_windows_1252(ByteSpan input) {
    if (starts_with(input, {0xEF, 0xBB, 0xBF})) return with_windows_1252_failure(validate_utf8(input.subspan(3)));
    if (starts_with(input, {0xFF, 0xFE})) return with_windows_1252_failure(validate_utf16(input.subspan(2), true));
    if (starts_with(input, {0xFE, 0xFF})) return with_windows_1252_failure(validate_utf16(input.subspan(2), false));
    std::uint32_t seen = 0;
    for (std::size_t i = text_scan::ascii_run_end(input.data(), 0, input.size()); i < input.size(); ++i) {
        seen |= windows_1252_code_point(input[i]);
    }
    return validated(TextEncoding::Windows1252, input, Scan{input.size(), width_class(seen)});
}

}  // namespace

Result<ValidatedText> validate_text(TextEncoding encoding, ByteSpan input) {
    switch (encoding) {
        case TextEncoding::Utf8: return validate_utf8(input);
        case TextEncoding::Utf16: return validate_utf16_with_mark(input);
        case TextEncoding::Utf16Le: return validate_utf16(input, true);
        case TextEncoding::Utf16Be: return validate_utf16(input, false);
        case TextEncoding::Utf32: return validate_utf32_with_mark(input);
        case TextEncoding::Utf32Le: return validate_utf32(input, true);
        case TextEncoding::Utf32Be: return validate_utf32(input, false);
        case TextEncoding::UsAscii: return validate_us_ascii(input);
        case TextEncoding::Iso8859_1: return validate_iso_8859_1(input);
        case TextEncoding::Windows1252: return validate_windows_1252(input);
    }
    return value_error("Unknown text encoding");
}

}  // namespace bitrove::decoder
