// The Layout type: a recipe compiled once, read bit-exactly from one packet or many.
#include "xtce/parts.hpp"

namespace bitrove::xtce {

int add_layout_type(PyObject*) { return 0; }

}  // namespace bitrove::xtce
