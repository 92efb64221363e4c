// bytes to str: validated by the core, then written at its final size and kind.
#include <cstring>

#include "core/text/decode.hpp"
#include "core/text/payload.hpp"
#include "module/errors.hpp"
#include "module/text_objects.hpp"

namespace bitrove::py {

using decoder::ValidatedText;

namespace {

// Whether the payload bytes are, as they stand, the one-byte data of the text's str.
bool payload_is_latin1(const ValidatedText& text) noexcept {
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
void write_code_points(const ValidatedText& text, Char* out) noexcept {
    decoder::for_each_code_point(text, CharWriter<Char>{out});
}

// A new str holding `text`, made at its final size and kind; nullptr with an error set.
PyObject* new_str(const ValidatedText& text) {
    PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(text.length), static_cast<Py_UCS4>(text.max_code_point));
    if (str == nullptr || text.length == 0) return str;
    switch (PyUnicode_KIND(str)) {
        case PyUnicode_1BYTE_KIND:
            if (payload_is_latin1(text)) {
                std::memcpy(PyUnicode_1BYTE_DATA(str), text.payload.data(), text.length);
            } else {
                write_code_points(text, PyUnicode_1BYTE_DATA(str));
            }
            break;
        case PyUnicode_2BYTE_KIND: write_code_points(text, PyUnicode_2BYTE_DATA(str)); break;
        default: write_code_points(text, PyUnicode_4BYTE_DATA(str)); break;
    }
    return str;
}

}  // namespace

PyObject* decode_text_object(TextEncoding encoding, ByteSpan input) {
    if (encoding == TextEncoding::Utf8 && input.size() > 4) {
        // The interpreter's strict decoder takes exactly the well-formed UTF-8 inputs and
        // builds their str the fastest way; only a refused input needs the scan below, for
        // the exact text of its fault. Inputs that may hold a single character are left to
        // the scan, which makes a new str where the interpreter would hand out its shared
        // one-character object.
        PyObject* str = PyUnicode_DecodeUTF8(reinterpret_cast<const char*>(input.data()),
                                             static_cast<Py_ssize_t>(input.size()), "strict");
        if (str != nullptr || !PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return str;
        PyErr_Clear();
    }
    const Result<ValidatedText> text = decoder::validate_text(encoding, input);
    if (!text) return raise_error(text.error());
    return new_str(*text);
}

}  // namespace bitrove::py
