// Text encoders: well-formed UTF-8 text in, the bytes of one text encoding out.
// Two steps so that callers can write straight into a result object of the right size:
// measure (which also refuses unencodable characters), then write. Free of Python types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/result.hpp"
#include "core/text/text_encoding.hpp"

namespace bitrove::encoder {

// Number of bytes that `text` (well-formed UTF-8) encodes to, byte order mark included,
// or the encoding's ValueError for the first character it cannot encode.
Result<std::size_t> encoded_text_size(TextEncoding encoding, std::string_view text);

// Writes the encoding of `text` to `out`, which holds exactly encoded_text_size() bytes.
// Only valid after encoded_text_size() succeeded for the same arguments.
void write_encoded_text(TextEncoding encoding, std::string_view text, std::uint8_t* out) noexcept;

}  // namespace bitrove::encoder
