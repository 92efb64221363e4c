// The packet builder behind pack_parameters.
#pragma once

#include "module/python.hpp"

namespace bitrove::encoder {

// Builds the packet that the recipe items (a list or tuple) describe. Returns a new bytes
// object, or nullptr with the failure set as raised (the caller wraps it).
PyObject* build_packet(PyObject* items);

}  // namespace bitrove::encoder
