/*
 * Validation returns the not-implemented error for each encoding and input.
 */
#include "decoder/text.hpp"
namespace bitrove::decoder {
Result<ValidatedText> validate_text(TextEncoding, ByteSpan) { return not_implemented("todo"); }
}
