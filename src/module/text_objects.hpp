// The text functions' Python objects: str to bytes in each text encoding, bytes to str.
// Shared by the single-value functions and the packet reader.
#pragma once

#include <cstddef>

#include "core/bytes.hpp"
#include "core/text/text_encoding.hpp"
#include "module/python.hpp"

namespace bitrove::py {

// New bytes object holding the UTF-8 `text` in `encoding`, or nullptr with the encoding's
// ValueError set.
PyObject* encode_text_object(TextEncoding encoding, const char* text, std::size_t size);

// New bytes object holding the str `str` in a UTF-16 or UTF-32 `encoding`, read from the
// str's own code points; nullptr with the interpreter's UnicodeEncodeError for a surrogate.
PyObject* encode_str_object(TextEncoding encoding, PyObject* str);

// New str decoded strictly from `input` in `encoding`, or nullptr with its ValueError set.
PyObject* decode_text_object(TextEncoding encoding, ByteSpan input);

}  // namespace bitrove::py
