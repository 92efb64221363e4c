// Stub: the conversions are not written yet.
#include "core/float_formats/float_formats.hpp"

namespace bitrove::float_formats {

Decoded decode_mil_std_1750a_f32(std::uint64_t) noexcept { return {0.0, Fault::None}; }
Encoded encode_mil_std_1750a_f32(double) noexcept { return {0, Fault::None}; }
Decoded decode_mil_std_1750a_f48(std::uint64_t) noexcept { return {0.0, Fault::None}; }
Encoded encode_mil_std_1750a_f48(double) noexcept { return {0, Fault::None}; }

}  // namespace bitrove::float_formats
