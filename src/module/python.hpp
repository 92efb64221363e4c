// The one place that includes the interpreter's C API.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace bitrove::py {

// An empty dict with room for `count` entries, so that it is not grown entry by entry (the
// interpreter offers no presized dict to extensions from 3.13 on: a plain one then).
inline PyObject* presized_dict(Py_ssize_t count) {
#if PY_VERSION_HEX < 0x030D0000
    return _PyDict_NewPresized(count);
#else
    (void)count;
    return PyDict_New();
#endif
}

}  // namespace bitrove::py
