// The Layout object shared by its parts: compiling (recipe_items.cpp), single-packet
// unpacking and the type itself (layout_object.cpp), and column reads (layout_read.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/layout/field_plan.hpp"
#include "core/result.hpp"
#include "module/python.hpp"

namespace bitrove::xtce {

struct LayoutObject {
    PyObject_HEAD
    layout::FieldPlan* fields;  // PyMem_Malloc'd, `count` plans in recipe order
    Py_ssize_t count;
    PyObject* names;            // tuple of str, in recipe order
    PyObject* row;              // dict of every name to None, copied as the start of each unpacked packet
    std::uint64_t size;         // bytes that cover every field
    std::uint64_t scratch;      // bytes that the widest text field copied out of place needs
};

// Compiles `recipe` into `self`; 0, or -1 with an error naming the item, its name and the key.
int compile_recipe(LayoutObject* self, PyObject* recipe);

// The value of field `k` of the packet at `packet` as a new Python object (int, float, str or
// bytes). On a conversion failure: nullptr with `*error` set and no Python exception; on
// any other failure: nullptr with a Python exception set.
PyObject* field_object(const LayoutObject* self, Py_ssize_t k, const std::uint8_t* packet, std::size_t available,
                       std::uint8_t* scratch, Error* error);

// The first field, in recipe order, that a packet of `length` bytes does not hold.
Py_ssize_t first_field_beyond(const LayoutObject* self, std::uint64_t length);

// Layout.read(data, offsets=None, stride=None, lengths=None).
PyObject* layout_read(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// An int sequence or buffer as unsigned 64-bit integers in new PyMem_RawMalloc'd memory
// (`*count` items, freed by the caller with PyMem_RawFree); nullptr with an error naming
// `what` and the index at fault.
std::uint64_t* u64_array(PyObject* object, const char* what, std::size_t* count);

}  // namespace bitrove::xtce
