/*
 * Checks a field's bytes with the core decoder, then makes the str only from text that passed,
 * reporting faults through `error`.
 */
#include "xtce/text_objects.hpp"

#include "module/validated_str.hpp"

namespace bitrove::xtce {

PyObject* text_object(TextEncoding encoding, decoder::ByteSpan input, Error* error) {
    Result<decoder::ValidatedText> checked = decoder::validate_text(encoding, input);
    if (!checked) {
        *error = std::move(checked.error());
        return nullptr;
    }
    return py::new_str(*checked);
}

}  // namespace bitrove::xtce
