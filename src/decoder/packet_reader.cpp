/*
 * Each call raises the not-implemented error as a Python exception, reading no argument.
 */
#include "decoder/packet_reader.hpp"
#include "module/errors.hpp"
namespace bitrove::decoder {
PyObject* process_recipe(ByteSpan, std::uint64_t, PyObject*) { return py::raise_error(not_implemented("todo")); }
}
