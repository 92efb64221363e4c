/*
 * Places positional arguments by index and keyword arguments by name into one array of slots, then
 * checks that the required leading slots are filled.
 */
#include "xtce/arguments.hpp"

#include <cstring>

namespace bitrove::xtce {

// `values` must arrive with all `count` slots nullptr: they are not cleared here, and a non-null
// slot marks a parameter as given.
bool parse_arguments(const char* function, const char* const* parameters, Py_ssize_t count, Py_ssize_t required,
                     PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** values) {
    if (nargs > count) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %zd arguments (%zd given)", function, count, nargs);
        return false;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) values[i] = args[i];
    const Py_ssize_t keywords = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t j = 0; j < keywords; ++j) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, j);
        const char* name = PyUnicode_AsUTF8(key);
        if (name == nullptr) return false;
        Py_ssize_t slot = -1;
        for (Py_ssize_t i = 0; i < count; ++i) {
            if (std::strcmp(name, parameters[i]) == 0) slot = i;
        }
        if (slot < 0) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%s'", function, name);
            return false;
        }
        if (values[slot] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", function, name);
            return false;
        }
        // Keyword values follow the positional ones: for f(1, c=3) with parameters a, b, c, args[1
        // + 0] goes to slot 2 and slot 1 stays nullptr.
        values[slot] = args[nargs + j];
    }
    // Checked last, since a keyword may fill a required slot.
    for (Py_ssize_t i = 0; i < required; ++i) {
        if (values[i] == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s'", function, parameters[i]);
            return false;
        }
    }
    return true;
}

}  // namespace bitrove::xtce
