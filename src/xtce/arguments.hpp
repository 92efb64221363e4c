// Argument parsing for the fast calling convention with keywords.
#pragma once

#include "module/python.hpp"

namespace bitrove::xtce {

// Sorts the call's arguments into `values` (one slot per parameter, borrowed, nullptr when
// not given): the first `required` parameters must be given. False with a TypeError set.
bool parse_arguments(const char* function, const char* const* parameters, Py_ssize_t count, Py_ssize_t required,
                     PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** values);

}  // namespace bitrove::xtce
