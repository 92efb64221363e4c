#include "xtce/text_objects.hpp"

#include <cstring>

#include "core/text/payload.hpp"

namespace bitrove::xtce {

namespace {

using decoder::ValidatedText;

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

template <class Char>
struct CharWriter {
    Char* out;
    void operator()(std::uint32_t code) noexcept { *out++ = static_cast<Char>(code); }
};

template <class Char>
void write_code_points(const ValidatedText& text, Char* out) noexcept {
    decoder::for_each_code_point(text, CharWriter<Char>{out});
}

}  // namespace

PyObject* text_object(TextEncoding encoding, decoder::ByteSpan input, Error* error) {
    Result<ValidatedText> checked = decoder::validate_text(encoding, input);
    if (!checked) {
        *error = std::move(checked.error());
        return nullptr;
    }
    const ValidatedText& text = *checked;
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

}  // namespace bitrove::xtce
