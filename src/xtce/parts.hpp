// The parts of the bitrove_xtce native module, each adding its functions or types to the
// module object at import. Each returns 0, or -1 with a Python exception set.
#pragma once

#include "module/python.hpp"

namespace bitrove::xtce {

int add_float_functions(PyObject* module);
int add_layout_type(PyObject* module);
int add_stream_functions(PyObject* module);
int add_calibration_types(PyObject* module);
int add_checksum_functions(PyObject* module);
int add_table_text_functions(PyObject* module);

}  // namespace bitrove::xtce
