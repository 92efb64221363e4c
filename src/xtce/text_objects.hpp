// str objects from the bytes of text fields, strictly decoded by the core's text routines.
#pragma once

#include "core/result.hpp"
#include "core/text/decode.hpp"
#include "module/python.hpp"

namespace bitrove::xtce {

// A new str of `input` decoded in `encoding`. nullptr with `*error` set when the bytes are
// not valid text (no Python exception then), or nullptr with a Python exception set
// (`*error` left empty) when memory runs out.
PyObject* text_object(TextEncoding encoding, decoder::ByteSpan input, Error* error);

}  // namespace bitrove::xtce
