// Column: a read-only-sized array of numbers of one item type, the values of one field over
// many packets. It exports its memory through the buffer protocol (numpy.asarray wraps it
// without a copy) and also reads as a plain sequence of Python ints or floats.
#pragma once

#include <cstddef>

#include "core/layout/field_plan.hpp"
#include "module/python.hpp"

namespace bitrove::xtce {

// A new column of `count` uninitialised items of `type`; `*data` receives its memory (which
// may be written without the interpreter lock while the caller holds the column). nullptr
// with MemoryError set when it cannot be had.
PyObject* new_column(layout::ItemType type, std::size_t count, void** data);

// A new column that takes over `data` (allocated with PyMem_RawMalloc, `count` items); on
// failure `data` is freed and nullptr returned with an error set.
PyObject* adopt_column(layout::ItemType type, std::size_t count, void* data);

// The value of item `index` of a buffer of `type` as a new Python int or float.
PyObject* item_object(layout::ItemType type, const void* data, std::size_t index);

// Adds the Column type to the module; 0, or -1 with an error set.
int add_column_type(PyObject* module);

}  // namespace bitrove::xtce
