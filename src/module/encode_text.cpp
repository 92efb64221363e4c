// str to bytes: through the str's UTF-8 form, or for UTF-16 and UTF-32 from its own code points.
#include "core/text/encode.hpp"
#include "core/text/wide.hpp"
#include "module/convert.hpp"
#include "module/errors.hpp"
#include "module/text_objects.hpp"

namespace bitrove::py {

namespace wide = encoder::wide;

namespace {

// New bytes object of the str's code points in a UTF-16 or UTF-32 form, read from its own
// representation; nullptr with an error set. A str holding a surrogate raises the
// interpreter's own UnicodeEncodeError, from its UTF-8 conversion.
template <class Char>
PyObject* encode_wide(PyObject* str, const Char* chars, std::size_t count, wide::Form form) {
    if (wide::has_surrogate(chars, count)) {
        Py_ssize_t size;
        if (PyUnicode_AsUTF8AndSize(str, &size) == nullptr) return nullptr;
        return PyErr_Format(PyExc_SystemError, "a str with a surrogate converted to UTF-8");
    }
    const std::size_t size = wide::encoded_size(chars, count, form);
    PyObject* result = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
    if (result != nullptr) wide::write(chars, count, form, reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(result)));
    return result;
}

}  // namespace

PyObject* encode_str_object(TextEncoding encoding, PyObject* str) {
    if (!is_ready_str(str)) {  // a legacy str: through its UTF-8 form
        std::string_view text;
        if (!to_str(str, &text)) return nullptr;
        return encode_text_object(encoding, text.data(), text.size());
    }
    const wide::Form form = wide::form_of(encoding);
    const auto count = static_cast<std::size_t>(PyUnicode_GET_LENGTH(str));
    switch (PyUnicode_KIND(str)) {
        case PyUnicode_1BYTE_KIND: return encode_wide(str, PyUnicode_1BYTE_DATA(str), count, form);
        case PyUnicode_2BYTE_KIND: return encode_wide(str, PyUnicode_2BYTE_DATA(str), count, form);
        default: return encode_wide(str, PyUnicode_4BYTE_DATA(str), count, form);
    }
}

PyObject* encode_text_object(TextEncoding encoding, const char* data, std::size_t size) {
    const std::string_view text(data, size);
    const Result<std::size_t> encoded_size = encoder::encoded_text_size(encoding, text);
    if (!encoded_size) return raise_error(encoded_size.error());
    PyObject* result = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(*encoded_size));
    if (result == nullptr) return nullptr;
    encoder::write_encoded_text(encoding, text, reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(result)));
    return result;
}

}  // namespace bitrove::py
