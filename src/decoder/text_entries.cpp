/*
 * Each call raises the not-implemented error as a Python exception, whatever the encoding.
 */
#include "decoder/entries.hpp"
#include "module/errors.hpp"
namespace bitrove::decoder {
PyObject* decode_text_object(TextEncoding, ByteSpan) { return py::raise_error(not_implemented("todo")); }
}
