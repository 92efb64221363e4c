// bytes to str: validated by the core, then written at its final size and kind.
#include "core/text/decode.hpp"
#include "module/errors.hpp"
#include "module/text_objects.hpp"
#include "module/validated_str.hpp"

namespace bitrove::py {

using decoder::ValidatedText;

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
