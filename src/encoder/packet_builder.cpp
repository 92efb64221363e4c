/*
 * Each call raises the not-implemented error as a Python exception, leaving its argument unread.
 */
#include "encoder/packet_builder.hpp"
#include "module/errors.hpp"
namespace bitrove::encoder {
PyObject* build_packet(PyObject*) { return py::raise_error(not_implemented("todo")); }
}
