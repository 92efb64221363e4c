// The Calibration type's conversion of one raw value, for the other parts of the module that
// build engineering values in the pass that reads the raw ones (calibration_object.cpp).
#pragma once

#include "module/python.hpp"

namespace bitrove::xtce {

// True when `object` is a Calibration.
bool is_calibration(PyObject* object);

// The engineering value of `raw` under the Calibration `calibration`, a new reference; when
// it has none (or `raw` is not a number the calibration takes) a new reference to None with
// `*missing` set; nullptr with an error set on failure.
PyObject* calibrated_value(PyObject* calibration, PyObject* raw, bool* missing);

}  // namespace bitrove::xtce
