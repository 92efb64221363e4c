#include "encoder/text.hpp"
namespace bitrove::encoder {
Result<std::size_t> encoded_text_size(TextEncoding, std::string_view) { return not_implemented("todo"); }
void write_encoded_text(TextEncoding, std::string_view, std::uint8_t*) noexcept {}
}
