/*
 * Encodes text straight into a new Python bytes object, avoiding an intermediate string: measure,
 * allocate, then fill. A refused text raises its error before any allocation.
 */
#include "encoder/entries.hpp"
#include "encoder/text.hpp"
#include "module/errors.hpp"

namespace bitrove::encoder {

PyObject* encode_text_object(TextEncoding encoding, const char* data, std::size_t size) {
    const std::string_view text(data, size);
    const Result<std::size_t> encoded_size = encoded_text_size(encoding, text);
    if (!encoded_size) return py::raise_error(encoded_size.error());
    PyObject* result = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(*encoded_size));
    if (result == nullptr) return nullptr;
    // The object was created with unset contents, so the write must fill its exact size.
    write_encoded_text(encoding, text, reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(result)));
    return result;
}

}  // namespace bitrove::encoder
