// Every text decoder and encoder on arbitrary bytes and arbitrary well-formed text, against
// reference codecs written out here from the encodings' definitions. Properties:
// validate_text and decode_text agree with each other and with the reference (same text, or
// the same message); a UTF-8 failure's index and length lie inside the input and the bytes
// before it validate; a successful decode re-encodes to the same bytes wherever the encoding
// is one-to-one (after the mark for the marked forms, and for windows-1252 without a mark);
// every encoder gives the reference bytes or message, and its output decodes back; the UTF-16
// and UTF-32 writers give the same bytes from a str's one-, two- and four-byte code points.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/text/decode.hpp"
#include "core/text/encode.hpp"
#include "core/text/wide.hpp"
#include "fuzz_input.hpp"
#include "text_codec.hpp"

using namespace bitrove;
using fuzz::append_utf8;
using fuzz::decode_text;
using fuzz::encode_text;

namespace {

using CodePoints = std::vector<std::uint32_t>;
using Bytes = std::vector<std::uint8_t>;
using bitrove::ByteSpan;

// check_decoders and check_encoders both walk this list, so an encoding missing here goes
// untested. A new entry also needs a case in reference_decode and reference_encode, whose switches
// otherwise fall through to the "unreachable" message.
constexpr TextEncoding kEncodings[] = {
    TextEncoding::Utf8,    TextEncoding::Utf16,   TextEncoding::Utf16Le, TextEncoding::Utf16Be,   TextEncoding::Utf32,
    TextEncoding::Utf32Le, TextEncoding::Utf32Be, TextEncoding::UsAscii, TextEncoding::Iso8859_1, TextEncoding::Windows1252,
};

// The WHATWG windows-1252 index for bytes 0x80 to 0x9F; the other bytes are their own code points.
constexpr std::uint32_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// A reference result: the code points, or the exact message of the failure.
using Decoded = std::variant<CodePoints, std::string>;

// Upper case, padded with zeros to at least `digits` places and never cut: hex(0xE9, 4) gives
// "00E9" and hex(0x1F600, 4) gives "1F600". The callers ask for at most 8 digits and a 32-bit
// value has no more than 8, so the buffer is large enough.
std::string hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// Strict UTF-8 by the table of well-formed sequences; the failure as the decoder words it.
Decoded reference_utf8(ByteSpan in) {
    CodePoints out;
    std::size_t i = 0;
    while (i < in.size()) {
        const std::uint8_t b = in[i];
        std::size_t need = 0;
        std::uint8_t low = 0x80, high = 0xBF;  // the range allowed for the second byte
        std::uint32_t cp = 0;
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            // 0xC0 and 0xC1 are left out because they could only begin overlong forms of code
            // points below 0x80; they end in the one-byte failure below.
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            need = 1, cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2, cp = b & 0x0F;
            // A lower second byte would be an overlong form: E0 9F BF works out to 0x7FF, which
            // fits in two bytes.
            if (b == 0xE0) low = 0xA0;
            // Keeps surrogates out: ED A0 80 would be 0xD800.
            if (b == 0xED) high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3, cp = b & 0x07;
            // The overlong limit again, as F0 8F BF BF would be 0xFFFF, which three bytes can
            // hold.
            if (b == 0xF0) low = 0x90;
            // F4 90 80 80 would be 0x110000, one past the last code point.
            if (b == 0xF4) high = 0x8F;
        } else {
            // Reached by a stray continuation byte, by 0xC0 and 0xC1, and by 0xF5 and above; none
            // of them can start a sequence.
            return "Invalid UTF-8 bytes: invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
        }
        for (std::size_t k = 1; k <= need; ++k) {
            // The end of input is tested once per byte, after the earlier bytes have passed. E2 82
            // at the end is therefore incomplete, while E0 80 at the end is already invalid at its
            // second byte.
            if (i + k >= in.size()) return "Invalid UTF-8 bytes: incomplete utf-8 byte sequence from index " + std::to_string(i);
            const std::uint8_t c = in[i + k];
            const bool allowed = k == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
            if (!allowed) {
                // k equals the number of bytes accepted before the bad one, lead byte included. E2
                // 82 41 fails at k = 2 and is reported as a sequence of 2 bytes.
                return "Invalid UTF-8 bytes: invalid utf-8 sequence of " + std::to_string(k) + " bytes from index " +
                       std::to_string(i);
            }
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            cp = cp << 6 | (c & 0x3F);
        }
        out.push_back(cp);
        i += need + 1;
    }
    return out;
}

// Reads two bytes without a bounds check, so the caller must know that i + 1 is inside the input.
// The bytes 3D D8 give 0xD83D when little and 0x3DD8 when not.
std::uint32_t unit16(ByteSpan in, std::size_t i, bool little) {
    return little ? (in[i] | in[i + 1] << 8) : (in[i] << 8 | in[i + 1]);
}

Decoded reference_utf16(ByteSpan in, bool little) {
    // Tested before anything is decoded, so an odd length hides any surrogate failure, and the
    // loop can rely on whole units.
    if (in.size() % 2 != 0) return std::string("UTF-16 requires an even number of bytes");
    CodePoints out;
    for (std::size_t i = 0; i < in.size(); i += 2) {
        const std::uint32_t u = unit16(in, i, little);
        // With an even size, i + 2 < size also means that byte i + 3 exists. A high surrogate in
        // the last unit skips this block and is refused as lone.
        if (u >= 0xD800 && u <= 0xDBFF && i + 2 < in.size()) {
            const std::uint32_t next = unit16(in, i + 2, little);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                // Ten bits come from each half: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                out.push_back(0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
                // Steps over the low half; the loop's own step covers the high half.
                i += 2;
                continue;
            }
        }
        // Catches a high surrogate with no low one after it, and a low one that no high one has
        // claimed.
        if (u >= 0xD800 && u <= 0xDFFF) return std::string("Invalid UTF-16 sequence: invalid utf-16: lone surrogate found");
        out.push_back(u);
    }
    return out;
}

Decoded reference_utf32(ByteSpan in, bool little) {
    if (in.size() % 4 != 0) return std::string("UTF-32 requires a multiple of 4 bytes");
    CodePoints out;
    for (std::size_t i = 0; i < in.size(); i += 4) {
        std::uint32_t u = 0;
        // Builds the value from its most significant byte down, so the little-endian form reads
        // the four bytes backwards, from i + 3 to i.
        for (std::size_t k = 0; k < 4; ++k) u = u << 8 | in[little ? i + 3 - k : i + k];
        if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return "Invalid UTF-32 codepoint: 0x" + hex(u, 8);
        out.push_back(u);
    }
    return out;
}

// An input shorter than the mark is simply no match, so callers need no length test of their own.
bool starts_with(ByteSpan in, std::initializer_list<std::uint8_t> mark) {
    if (in.size() < mark.size()) return false;
    std::size_t i = 0;
    for (const std::uint8_t b : mark) {
        if (in[i++] != b) return false;
    }
    return true;
}

// The forms with a fixed byte order strip no mark, nor does UTF-8: a leading one is kept as the
// code point U+FEFF. Only Utf16, Utf32 and Windows1252 look for marks.
Decoded reference_decode(TextEncoding encoding, ByteSpan in) {
    switch (encoding) {
        case TextEncoding::Utf8: return reference_utf8(in);
        case TextEncoding::Utf16Le: return reference_utf16(in, true);
        case TextEncoding::Utf16Be: return reference_utf16(in, false);
        case TextEncoding::Utf32Le: return reference_utf32(in, true);
        case TextEncoding::Utf32Be: return reference_utf32(in, false);
        case TextEncoding::Utf16:
            // Empty input fails here, though Utf16Le and Utf16Be decode it to empty text. A mark
            // by itself passes and also gives empty text.
            if (in.size() < 2 || in.size() % 2 != 0) {
                return std::string("UTF-16 requires an even number of bytes with at least 2 bytes");
            }
            if (starts_with(in, {0xFE, 0xFF})) return reference_utf16(in.subspan(2), false);
            if (starts_with(in, {0xFF, 0xFE})) return reference_utf16(in.subspan(2), true);
            // Without a mark the bytes are read as big-endian, and the re-encoding check in
            // check_decoders depends on this.
            return reference_utf16(in, false);
        case TextEncoding::Utf32:
            if (in.size() < 4 || in.size() % 4 != 0) {
                return std::string("UTF-32 requires a multiple of 4 bytes with at least 4 bytes");
            }
            if (starts_with(in, {0xFF, 0xFE, 0x00, 0x00})) return reference_utf32(in.subspan(4), true);
            if (starts_with(in, {0x00, 0x00, 0xFE, 0xFF})) return reference_utf32(in.subspan(4), false);
            return reference_utf32(in, false);
        case TextEncoding::UsAscii: {
            CodePoints out;
            for (const std::uint8_t b : in) {
                if (b >= 0x80) return "Invalid US-ASCII byte: 0x" + hex(b, 2) + " (must be <= 0x7F)";
                out.push_back(b);
            }
            return out;
        }
        case TextEncoding::Iso8859_1: return CodePoints(in.begin(), in.end());
        case TextEncoding::Windows1252: {
            // A leading mark overrides the label: the rest is then read as UTF-8 or UTF-16 and the
            // table is not used.
            Decoded inner;
            if (starts_with(in, {0xEF, 0xBB, 0xBF})) {
                inner = reference_utf8(in.subspan(3));
            } else if (starts_with(in, {0xFF, 0xFE})) {
                inner = reference_utf16(in.subspan(2), true);
            } else if (starts_with(in, {0xFE, 0xFF})) {
                inner = reference_utf16(in.subspan(2), false);
            } else {
                CodePoints out;
                for (const std::uint8_t b : in) out.push_back(b >= 0x80 && b <= 0x9F ? kWindows1252High[b - 0x80] : b);
                return out;
            }
            // Whatever went wrong in the marked payload, its message is replaced by this one, so
            // no index or length survives.
            if (std::holds_alternative<std::string>(inner)) return std::string("Failed to decode Windows-1252 bytes");
            return inner;
        }
    }
    return std::string("unreachable");
}

std::string utf8_of(const CodePoints& cps) {
    std::string out;
    for (const std::uint32_t cp : cps) append_utf8(out, cp);
    return out;
}

// Writes the low `size` bytes of `unit`. 0xD83D with size 2 takes shifts 0 then 8 when little,
// giving 3D D8, and shifts 8 then 0 otherwise, giving D8 3D.
void put(Bytes& out, std::uint32_t unit, int size, bool little) {
    for (int k = 0; k < size; ++k) {
        const int shift = 8 * (little ? k : size - 1 - k);
        out.push_back(static_cast<std::uint8_t>(unit >> shift));
    }
}

std::string character_message(std::uint32_t cp, const char* set) {
    std::string ch;
    append_utf8(ch, cp);
    return "Character '" + ch + "' (U+" + hex(cp, 4) + ") is not valid " + set;
}

// The reference encoding of `cps`: the bytes, or the exact message.
std::variant<Bytes, std::string> reference_encode(TextEncoding encoding, const CodePoints& cps) {
    Bytes out;
    switch (encoding) {
        case TextEncoding::Utf8: {
            const std::string text = utf8_of(cps);
            return Bytes(text.begin(), text.end());
        }
        case TextEncoding::Utf16:
        case TextEncoding::Utf16Le:
        case TextEncoding::Utf16Be: {
            // False for plain Utf16 as well, so its body is big-endian and agrees with the FE FF
            // mark written next.
            const bool little = encoding == TextEncoding::Utf16Le;
            if (encoding == TextEncoding::Utf16) put(out, 0xFEFF, 2, false);
            for (const std::uint32_t cp : cps) {
                if (cp < 0x10000) {
                    put(out, cp, 2, little);
                } else {
                    // The reverse of the pairing in reference_utf16: 0x1F600 less 0x10000 is
                    // 0xF600, whose upper bits 0x3D give D83D and whose low ten bits 0x200 give
                    // DE00.
                    put(out, 0xD800 + ((cp - 0x10000) >> 10), 2, little);
                    put(out, 0xDC00 + ((cp - 0x10000) & 0x3FF), 2, little);
                }
            }
            return out;
        }
        case TextEncoding::Utf32:
        case TextEncoding::Utf32Le:
        case TextEncoding::Utf32Be: {
            const bool little = encoding == TextEncoding::Utf32Le;
            if (encoding == TextEncoding::Utf32) put(out, 0xFEFF, 4, false);
            for (const std::uint32_t cp : cps) put(out, cp, 4, little);
            return out;
        }
        case TextEncoding::UsAscii:
        case TextEncoding::Iso8859_1: {
            const bool ascii = encoding == TextEncoding::UsAscii;
            for (const std::uint32_t cp : cps) {
                // The first code point that does not fit decides the message, and the bytes
                // gathered so far are dropped.
                if (cp > (ascii ? 0x7Fu : 0xFFu)) return character_message(cp, ascii ? "US-ASCII" : "ISO-8859-1");
                out.push_back(static_cast<std::uint8_t>(cp));
            }
            return out;
        }
        case TextEncoding::Windows1252:
            for (const std::uint32_t cp : cps) {
                // U+0080 to U+009F are held back for the table search. U+0081 is found there and
                // becomes 0x81, but U+0080 is not, since byte 0x80 stands for U+20AC, and so it
                // fails.
                if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
                    out.push_back(static_cast<std::uint8_t>(cp));
                    continue;
                }
                bool found = false;
                for (std::uint8_t k = 0; k < 32 && !found; ++k) {
                    if (kWindows1252High[k] == cp) {
                        out.push_back(static_cast<std::uint8_t>(0x80 + k));
                        found = true;
                    }
                }
                if (!found) return std::string("Failed to encode to Windows-1252");
            }
            return out;
    }
    return std::string("unreachable");
}

// The top of the width class of the largest code point, as ValidatedText reports it.
std::uint32_t width_class(const CodePoints& cps) {
    // Starting at 0 puts empty text in the 0x7F class.
    std::uint32_t top = 0;
    for (const std::uint32_t cp : cps) top = cp > top ? cp : top;
    return top <= 0x7F ? 0x7F : top <= 0xFF ? 0xFF : top <= 0xFFFF ? 0xFFFF : 0x10FFFF;
}

// Parses "... from index N" and "... of L bytes from index N" out of a UTF-8 failure.
void check_utf8_failure_position(ByteSpan in, const std::string& message) {
    std::size_t index = 0, length = 0;
    const std::size_t at = message.rfind("from index ");
    BITROVE_CHECK(at != std::string::npos);
    // 11 is the length of "from index ", and stoull stops at the first character that is not a
    // digit.
    index = std::stoull(message.substr(at + 11));
    if (const std::size_t of = message.find("sequence of "); of != std::string::npos) {
        length = std::stoull(message.substr(of + 12));
        // At most three bytes can be accepted before a bad one, because the longest sequence has
        // four.
        BITROVE_CHECK(length >= 1 && length <= 3);
    } else {
        BITROVE_CHECK(message.find("incomplete") != std::string::npos);
        // An incomplete sequence runs to the end of the input, so its length is whatever is left;
        // a four-byte sequence lacking its last byte leaves three.
        length = in.size() - index;
        BITROVE_CHECK(length >= 1 && length <= 3);
    }
    BITROVE_CHECK(index < in.size() && length <= in.size() - index);
    // Shows that the index is where the first failure starts: everything before it must be whole,
    // valid sequences.
    BITROVE_CHECK(decoder::validate_text(TextEncoding::Utf8, in.first(index)).ok());
}

void check_decoders(ByteSpan in) {
    for (const TextEncoding encoding : kEncodings) {
        const Result<decoder::ValidatedText> validated = decoder::validate_text(encoding, in);
        const Result<std::string> decoded = decode_text(encoding, in);
        const Decoded expected = reference_decode(encoding, in);
        // Settled first, because the branches below read the error or the value of both results
        // after testing only one of them.
        BITROVE_CHECK(validated.ok() == decoded.ok());
        if (const auto* message = std::get_if<std::string>(&expected)) {
            BITROVE_CHECK(!validated.ok());
            BITROVE_CHECK(validated.error().kind == ErrorKind::ValueError && validated.error().message == *message);
            BITROVE_CHECK(decoded.error().kind == ErrorKind::ValueError && decoded.error().message == *message);
            // The decoder's message has just been found equal to this one, so parsing the
            // reference text checks the positions the decoder reported.
            if (encoding == TextEncoding::Utf8) check_utf8_failure_position(in, *message);
            continue;
        }
        const CodePoints& cps = std::get<CodePoints>(expected);
        BITROVE_CHECK(validated.ok());
        BITROVE_CHECK(*decoded == utf8_of(cps));
        // Counts code points, not bytes, of the decoded text.
        BITROVE_CHECK(validated->length == cps.size());
        BITROVE_CHECK(validated->max_code_point == width_class(cps));
        const ByteSpan payload = validated->payload;
        // The payload must be a view into the input itself. An empty one may carry any pointer, so
        // the address test is skipped for it.
        BITROVE_CHECK(payload.size() <= in.size() &&
                      (payload.empty() || (payload.data() >= in.data() &&
                                           payload.data() + payload.size() <= in.data() + in.size())));

        // One-to-one encodings give back the very bytes.
        const std::string& text = *decoded;
        auto again = [&](TextEncoding form) { return encode_text(form, text); };
        auto same = [](const Result<std::string>& bytes, ByteSpan want) {
            return bytes.ok() && bytes->size() == want.size() &&
                   std::equal(want.begin(), want.end(), reinterpret_cast<const std::uint8_t*>(bytes->data()));
        };
        switch (encoding) {
            case TextEncoding::Utf16:
                if (starts_with(in, {0xFF, 0xFE})) {
                    // The Utf16 encoder writes big-endian after its mark, so little-endian input
                    // can only be matched through Utf16Le, against the bytes after the mark.
                    BITROVE_CHECK(same(again(TextEncoding::Utf16Le), in.subspan(2)));
                } else {
                    const Result<std::string> marked = again(TextEncoding::Utf16);
                    // The size test has to come first: with fewer than two bytes, the subtraction
                    // in the next line would wrap round.
                    BITROVE_CHECK(marked.ok() && marked->size() >= 2);
                    const ByteSpan after(reinterpret_cast<const std::uint8_t*>(marked->data()) + 2, marked->size() - 2);
                    // Unmarked input is compared whole, since the encoder adds a mark that was
                    // never there: 00 41 comes back as FE FF 00 41, and only the part after the
                    // mark must match.
                    const ByteSpan body = starts_with(in, {0xFE, 0xFF}) ? in.subspan(2) : in;
                    BITROVE_CHECK(after.size() == body.size() && std::equal(body.begin(), body.end(), after.begin()));
                }
                break;
            case TextEncoding::Utf32:
                if (starts_with(in, {0xFF, 0xFE, 0x00, 0x00})) {
                    BITROVE_CHECK(same(again(TextEncoding::Utf32Le), in.subspan(4)));
                } else {
                    const Result<std::string> marked = again(TextEncoding::Utf32);
                    BITROVE_CHECK(marked.ok() && marked->size() >= 4);
                    const ByteSpan after(reinterpret_cast<const std::uint8_t*>(marked->data()) + 4, marked->size() - 4);
                    const ByteSpan body = starts_with(in, {0x00, 0x00, 0xFE, 0xFF}) ? in.subspan(4) : in;
                    BITROVE_CHECK(after.size() == body.size() && std::equal(body.begin(), body.end(), after.begin()));
                }
                break;
            case TextEncoding::Windows1252:
                // Marked input was decoded as UTF-8 or UTF-16, so windows-1252 output would not
                // repeat its bytes. Without a mark each byte has its own code point, and the bytes
                // must return exactly.
                if (!starts_with(in, {0xEF, 0xBB, 0xBF}) && !starts_with(in, {0xFF, 0xFE}) &&
                    !starts_with(in, {0xFE, 0xFF})) {
                    BITROVE_CHECK(same(again(encoding), in));
                }
                break;
            default: BITROVE_CHECK(same(again(encoding), in));
        }
    }
}

// The str encoders' path for the UTF-16 and UTF-32 forms: the same bytes from the code
// points held as four, two or one bytes each (wherever they fit), and any surrogate found.
void check_wide_encoder(TextEncoding encoding, const CodePoints& cps, const Bytes& want) {
    namespace wide = encoder::wide;
    const wide::Form form = wide::form_of(encoding);
    // Generic, so that the same checks run on each element width. The size is compared before
    // write is called, because `out` has exactly that many bytes.
    const auto check = [&](const auto& chars) {
        BITROVE_CHECK(!wide::has_surrogate(chars.data(), chars.size()));
        const std::size_t size = wide::encoded_size(chars.data(), chars.size(), form);
        BITROVE_CHECK(size == want.size());
        Bytes out(size);
        wide::write(chars.data(), chars.size(), form, out.data());
        BITROVE_CHECK(out == want);
    };
    check(cps);
    // max_element on an empty range returns the end, which must not be dereferenced.
    const std::uint32_t top = cps.empty() ? 0 : *std::max_element(cps.begin(), cps.end());
    // Narrowing is done only when every code point fits, otherwise the copy would hold different
    // text and `want` would not apply.
    if (top <= 0xFFFF) check(std::vector<std::uint16_t>(cps.begin(), cps.end()));
    if (top <= 0xFF) check(std::vector<std::uint8_t>(cps.begin(), cps.end()));
    if (!cps.empty()) {
        CodePoints with_surrogate = cps;
        // 0xD800 has its low eleven bits clear, so OR-ing in eleven bits reaches any value from
        // 0xD800 to 0xDFFF: a first code point of 0x41 gives 0xD841. Putting it in the middle
        // tests that the scan goes past the first element.
        with_surrogate[cps.size() / 2] = 0xD800 | (cps[0] & 0x7FF);
        BITROVE_CHECK(wide::has_surrogate(with_surrogate.data(), with_surrogate.size()));
        const std::vector<std::uint16_t> narrow(with_surrogate.begin(), with_surrogate.end());
        // Code points above 0xFFFF were cut to 16 bits in `narrow`, which could create surrogates
        // by accident, so the result counts only when there were none.
        BITROVE_CHECK(top > 0xFFFF || wide::has_surrogate(narrow.data(), narrow.size()));
    }
}

// Needs code points without surrogates and no higher than 0x10FFFF, as text_from makes them; the
// reference encoder does not test for either.
void check_encoders(const CodePoints& cps) {
    const std::string text = utf8_of(cps);
    for (const TextEncoding encoding : kEncodings) {
        const auto expected = reference_encode(encoding, cps);
        const Result<std::size_t> size = encoder::encoded_text_size(encoding, text);
        const Result<std::string> bytes = encode_text(encoding, text);
        BITROVE_CHECK(size.ok() == bytes.ok());
        if (const auto* message = std::get_if<std::string>(&expected)) {
            BITROVE_CHECK(!bytes.ok() && bytes.error().kind == ErrorKind::ValueError && bytes.error().message == *message);
            // The size function must fail with the same message as the encoder, since a caller may
            // ask for the size first.
            BITROVE_CHECK(size.error().message == *message);
            continue;
        }
        const Bytes& want = std::get<Bytes>(expected);
        BITROVE_CHECK(bytes.ok() && *size == want.size() && bytes->size() == want.size());
        BITROVE_CHECK(std::equal(want.begin(), want.end(), reinterpret_cast<const std::uint8_t*>(bytes->data())));
        // The buffer is exactly the size that encoded_text_size gave, which was matched against
        // the reference above.
        std::string written(want.size(), '\0');
        encoder::write_encoded_text(encoding, text, reinterpret_cast<std::uint8_t*>(written.data()));
        BITROVE_CHECK(written == *bytes);
        // A range test on the enum: it relies on the UTF-16 and UTF-32 forms lying together, from
        // Utf16 to Utf32Be.
        if (encoding >= TextEncoding::Utf16 && encoding <= TextEncoding::Utf32Be) check_wide_encoder(encoding, cps, want);
        // And back: a windows-1252 output that begins like a mark is read as the marked form.
        const ByteSpan out(want.data(), want.size());
        // For example, U+00EF U+00BB U+00BF encodes to EF BB BF, which decodes as a mark followed
        // by nothing.
        const bool looks_marked = starts_with(out, {0xEF, 0xBB, 0xBF}) || starts_with(out, {0xFF, 0xFE}) ||
                                  starts_with(out, {0xFE, 0xFF});
        if (encoding != TextEncoding::Windows1252 || !looks_marked) {
            const Result<std::string> back = decode_text(encoding, out);
            BITROVE_CHECK(back.ok() && *back == text);
        }
    }
}

// Well-formed text from arbitrary bytes: one code point per three bytes, mostly small ones.
CodePoints text_from(ByteSpan in) {
    CodePoints cps;
    // One or two bytes left over at the end are ignored, so input under three bytes gives empty
    // text, which check_encoders also handles.
    for (std::size_t i = 0; i + 3 <= in.size(); i += 3) {
        std::uint32_t cp = static_cast<std::uint32_t>(in[i] << 16 | in[i + 1] << 8 | in[i + 2]);
        // The top two bits of the first byte choose the width, so each of the four classes gets a
        // quarter of the byte values. In the last class C1 F6 00 is 0xC1F600, and the remainder is
        // 0x6F600.
        switch (in[i] >> 6) {
            case 0: cp &= 0x7F; break;
            case 1: cp &= 0xFF; break;
            case 2: cp &= 0xFFFF; break;
            default: cp %= 0x110000;
        }
        // Moves the surrogate range up to U+E000 to U+E7FF, which keeps the text well formed
        // without dropping a code point.
        if (cp >= 0xD800 && cp <= 0xDFFF) cp += 0x800;
        cps.push_back(cp);
    }
    return cps;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that any read past the input is caught.
    const Bytes copy(data, data + size);
    const ByteSpan in(copy.data(), copy.size());
    check_decoders(in);
    // The same bytes serve twice, first as raw encoded input and then as the source of valid text,
    // so one input exercises both directions.
    check_encoders(text_from(in));
    return 0;
}
