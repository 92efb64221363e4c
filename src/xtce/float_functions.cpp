// The plain float-format functions of bitrove_xtce (pattern to float, float to pattern).
#include "xtce/parts.hpp"

namespace bitrove::xtce {

int add_float_functions(PyObject*) { return 0; }

}  // namespace bitrove::xtce
