// The packet reader behind unpack_parameters.
#pragma once

#include <cstdint>

#include "core/text/decode.hpp"
#include "module/python.hpp"

namespace bitrove::decoder {

// Reads `packet` with the recipe items (a list or tuple), starting at bit `offset_bits`.
// Returns a new dict from item name to value, or nullptr with the failure set as raised
// (the caller wraps it).
PyObject* process_recipe(ByteSpan packet, std::uint64_t offset_bits, PyObject* items);

}  // namespace bitrove::decoder
