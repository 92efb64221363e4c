// Compiling a recipe: each item dict read key by key, checked once, and planned by the core;
// every failure names the item's index, its name and the key.
#include <string>

#include "core/layout/compile.hpp"
#include "core/layout/field_bytes.hpp"
#include "xtce/layout_object.hpp"

namespace bitrove::xtce {

namespace {

using layout::FieldPlan;
using layout::ItemSpec;

// Raises `type` with "recipe item {index} ('{name}'), key '{key}': {text}"; the name part is
// left out when the item has no usable name yet. Returns false.
[[gnu::cold]] bool item_error(PyObject* type, Py_ssize_t index, PyObject* name, const char* key, const std::string& text) {
    if (name != nullptr) {
        PyErr_Format(type, "recipe item %zd (%R), key '%s': %s", index, name, key, text.c_str());
    } else {
        PyErr_Format(type, "recipe item %zd, key '%s': %s", index, key, text.c_str());
    }
    return false;
}

[[gnu::cold]] bool wrong_type(Py_ssize_t index, PyObject* name, const char* key, const char* wanted, PyObject* value) {
    return item_error(PyExc_TypeError, index, name, key,
                      std::string("expected ") + wanted + ", got " + Py_TYPE(value)->tp_name);
}

// The value of `key`, borrowed; nullptr when absent (no error) or on a lookup error (error set).
PyObject* lookup(PyObject* item, const char* key) { return PyDict_GetItemString(item, key); }

// `text` as UTF-8 after Unicode lower-casing, into `*out`; false with an error set. A str
// subclass is first copied to a plain str, so that no method of the caller's runs here.
bool lowered_utf8(PyObject* text, std::string* out) {
    // The method name made once: a new name object per call would take a new slot of the
    // interpreter's method cache each time its address changes.
    static PyObject* const lower_name = PyUnicode_InternFromString("lower");
    if (lower_name == nullptr) {
        PyErr_NoMemory();
        return false;
    }
    PyObject* plain = PyUnicode_FromObject(text);
    if (plain == nullptr) return false;
    PyObject* lower = PyObject_CallMethodNoArgs(plain, lower_name);
    Py_DECREF(plain);
    if (lower == nullptr) return false;
    Py_ssize_t size;
    const char* data = PyUnicode_AsUTF8AndSize(lower, &size);
    if (data != nullptr) out->assign(data, static_cast<std::size_t>(size));
    Py_DECREF(lower);
    return data != nullptr;
}

// Reads one item into `spec` (with its strings kept in `lowered` and `written`) and `*name`
// (a new reference to a plain str). False with the error raised.
bool read_item(PyObject* item, Py_ssize_t index, ItemSpec* spec, PyObject** name, std::string* lowered,
               std::string* written) {
    if (!PyDict_Check(item)) {
        PyErr_Format(PyExc_TypeError, "recipe item %zd: expected a dict, got %s", index, Py_TYPE(item)->tp_name);
        return false;
    }
    PyObject* given = lookup(item, "name");
    if (given == nullptr) return item_error(PyExc_ValueError, index, nullptr, "name", "missing");
    if (!PyUnicode_Check(given)) return wrong_type(index, nullptr, "name", "a str", given);
    *name = PyUnicode_CheckExact(given) ? Py_NewRef(given) : PyUnicode_FromObject(given);
    if (*name == nullptr) return false;
    PyUnicode_InternInPlace(name);
    PyObject* const n = *name;

    PyObject* encoding = lookup(item, "encoding");
    if (encoding == nullptr) return item_error(PyExc_ValueError, index, n, "encoding", "missing");
    if (!PyUnicode_Check(encoding)) return wrong_type(index, n, "encoding", "a str", encoding);
    if (!lowered_utf8(encoding, lowered)) return false;
    Py_ssize_t size;
    const char* data = PyUnicode_AsUTF8AndSize(encoding, &size);
    if (data == nullptr) return false;
    written->assign(data, static_cast<std::size_t>(size));

    PyObject* bits = lookup(item, "bits");
    if (bits == nullptr) return item_error(PyExc_ValueError, index, n, "bits", "missing");
    if (!PyLong_Check(bits) || PyBool_Check(bits)) return wrong_type(index, n, "bits", "an int", bits);
    int overflow = 0;
    const long long width = PyLong_AsLongLongAndOverflow(bits, &overflow);
    if (width == -1 && PyErr_Occurred()) return false;
    if (overflow != 0 || width < 0 || width > 0xFFFFFFFFLL) {
        return item_error(PyExc_ValueError, index, n, "bits", "must be from 0 to 4294967295");
    }
    spec->bits = static_cast<std::uint32_t>(width);

    spec->little = false;
    if (PyObject* order = lookup(item, "byte_order")) {
        if (!PyUnicode_Check(order)) return wrong_type(index, n, "byte_order", "a str", order);
        std::string text;
        if (!lowered_utf8(order, &text)) return false;
        if (text != "big" && text != "little") {
            PyErr_Format(PyExc_ValueError, "recipe item %zd (%R), key 'byte_order': must be 'big' or 'little', got %R",
                         index, n, order);
            return false;
        }
        spec->little = text == "little";
    }

    spec->reverse_bits = false;
    if (PyObject* reverse = lookup(item, "reverse_bits")) {
        if (!PyBool_Check(reverse)) return wrong_type(index, n, "reverse_bits", "True or False", reverse);
        spec->reverse_bits = reverse == Py_True;
    }

    spec->has_offset = false;
    if (PyObject* offset = lookup(item, "offset_bits")) {
        if (!PyLong_Check(offset) || PyBool_Check(offset)) return wrong_type(index, n, "offset_bits", "an int", offset);
        const unsigned long long value = PyLong_AsUnsignedLongLong(offset);
        if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
            PyErr_Clear();
            return item_error(PyExc_ValueError, index, n, "offset_bits", "must be from 0 to 2^64 - 1");
        }
        spec->has_offset = true;
        spec->offset_bits = value;
    }
    if (PyErr_Occurred()) return false;  // a failed lookup
    spec->encoding = *lowered;
    spec->written = *written;
    return true;
}

}  // namespace

int compile_recipe(LayoutObject* self, PyObject* recipe) {
    if (PyUnicode_Check(recipe) || !PySequence_Check(recipe)) {
        PyErr_Format(PyExc_TypeError, "recipe must be a sequence of item dicts, got %s", Py_TYPE(recipe)->tp_name);
        return -1;
    }
    // A tuple of the items as they are now: the recipe is iterated once, and nothing done
    // while compiling can change the sequence being walked.
    PyObject* items = PySequence_Tuple(recipe);
    if (items == nullptr) return -1;
    const Py_ssize_t count = PyTuple_GET_SIZE(items);
    PyObject* names = PyTuple_New(count);
    PyObject* seen = PyDict_New();  // name -> item index, for duplicates
    auto* fields = static_cast<FieldPlan*>(PyMem_Malloc(sizeof(FieldPlan) * static_cast<std::size_t>(count ? count : 1)));
    bool ok = names != nullptr && seen != nullptr && fields != nullptr;
    if (fields == nullptr) PyErr_NoMemory();
    std::uint64_t cursor = 0, size = 0, scratch = 0;
    std::string lowered, written;
    for (Py_ssize_t i = 0; ok && i < count; ++i) {
        ItemSpec spec{};
        PyObject* name = nullptr;
        ok = read_item(PyTuple_GET_ITEM(items, i), i, &spec, &name, &lowered, &written);
        if (ok) {
            if (PyObject* earlier = PyDict_GetItemWithError(seen, name)) {
                PyErr_Format(PyExc_ValueError, "recipe item %zd (%R), key 'name': the name is already used by item %S", i,
                             name, earlier);
                ok = false;
            } else if (PyErr_Occurred()) {
                ok = false;
            }
        }
        if (ok) {
            PyObject* position = PyLong_FromSsize_t(i);
            ok = position != nullptr && PyDict_SetItem(seen, name, position) == 0;
            Py_XDECREF(position);
        }
        if (ok) {
            layout::ItemError error;
            ok = layout::compile_field(spec, cursor, &fields[i], &error);
            if (!ok) item_error(PyExc_ValueError, i, name, std::string(error.key).c_str(), error.message);
        }
        if (!ok) {
            Py_XDECREF(name);
            break;
        }
        PyTuple_SET_ITEM(names, i, name);
        const FieldPlan& f = fields[i];
        cursor = f.start + f.bits;
        if (f.end_byte() > size) size = f.end_byte();
        if (f.conversion == layout::Conversion::Text && layout::text_needs_scratch(f) && f.bits / 8 > scratch) {
            scratch = f.bits / 8;
        }
    }
    Py_DECREF(items);
    Py_XDECREF(seen);
    if (!ok) {
        Py_XDECREF(names);
        PyMem_Free(fields);
        return -1;
    }
    // The unpacked packet's dict starts as a copy of this one: the copy takes the key table
    // whole, and each value is then stored over an existing entry.
    PyObject* row = PyDict_New();
    for (Py_ssize_t i = 0; row != nullptr && i < count; ++i) {
        if (PyDict_SetItem(row, PyTuple_GET_ITEM(names, i), Py_None) < 0) Py_CLEAR(row);
    }
    if (row == nullptr) {
        Py_DECREF(names);
        PyMem_Free(fields);
        return -1;
    }
    self->fields = fields;
    self->count = count;
    self->names = names;
    self->row = row;
    self->size = size;
    self->scratch = scratch;
    return 0;
}

}  // namespace bitrove::xtce
