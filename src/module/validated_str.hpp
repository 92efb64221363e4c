// A str made from validated text at its final size and kind, written straight from the
// payload. Shared by bitrove's text functions and packet reader and by bitrove_xtce's columns.
#pragma once

#include <cstring>

#include "core/text/decode.hpp"
#include "core/text/payload.hpp"
#include "module/python.hpp"

namespace bitrove::py {

namespace validated_str_detail {

// Whether the payload bytes are, as they stand, the one-byte data of the text's str.
inline bool payload_is_latin1(const decoder::ValidatedText& text) noexcept {
    switch (text.form) {
        case TextEncoding::UsAscii:
        case TextEncoding::Iso8859_1: return true;
        case TextEncoding::Utf8: return text.max_code_point <= 0x7F;
        // Without the typographic characters of 80..9F, every byte is its own code point.
        case TextEncoding::Windows1252: return text.max_code_point <= 0xFF;
        default: return false;
    }
}

// Stores code points one after another as characters of one str kind.
template <class Char>
struct CharWriter {
    Char* out;
    void operator()(std::uint32_t code) noexcept { *out++ = static_cast<Char>(code); }
};

template <class Char>
void write_code_points(const decoder::ValidatedText& text, Char* out) noexcept {
    decoder::for_each_code_point(text, CharWriter<Char>{out});
}

}  // namespace validated_str_detail

// A new str holding `text`, made at its final size and kind; nullptr with MemoryError set.
inline PyObject* new_str(const decoder::ValidatedText& text) {
    PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(text.length), static_cast<Py_UCS4>(text.max_code_point));
    if (str == nullptr || text.length == 0) return str;
    switch (PyUnicode_KIND(str)) {
        case PyUnicode_1BYTE_KIND:
            if (validated_str_detail::payload_is_latin1(text)) {
                std::memcpy(PyUnicode_1BYTE_DATA(str), text.payload.data(), text.length);
            } else {
                validated_str_detail::write_code_points(text, PyUnicode_1BYTE_DATA(str));
            }
            break;
        case PyUnicode_2BYTE_KIND: validated_str_detail::write_code_points(text, PyUnicode_2BYTE_DATA(str)); break;
        default: validated_str_detail::write_code_points(text, PyUnicode_4BYTE_DATA(str)); break;
    }
    return str;
}

}  // namespace bitrove::py
