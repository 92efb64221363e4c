// The Column type. Its memory comes from PyMem_RawMalloc, so that it is counted by
// tracemalloc and may be allocated and filled without the interpreter lock.
#include "xtce/column.hpp"

#include <cstdint>
#include <cstring>

#include "xtce/parts.hpp"

namespace bitrove::xtce {

namespace {

using layout::ItemType;

struct ColumnObject {
    PyObject_HEAD
    void* data;
    Py_ssize_t length;
    Py_ssize_t itemsize;  // also the stride of the exported buffer
    char format[2];       // the buffer protocol's item format, e.g. "H"
};

PyTypeObject* column_type = nullptr;

// The column's item type, from its format character.
ItemType type_of(const ColumnObject* self) { return static_cast<ItemType>(self->format[0]); }

// Frees the values and the object; the type is a heap type, so its reference goes too.
void column_dealloc(PyObject* object) {
    auto* self = reinterpret_cast<ColumnObject*>(object);
    PyMem_RawFree(self->data);
    PyTypeObject* type = Py_TYPE(object);
    type->tp_free(object);
    Py_DECREF(type);
}

// Exports the values as a one-dimensional, contiguous, writable array of the item type.
int column_getbuffer(PyObject* object, Py_buffer* view, int flags) {
    auto* self = reinterpret_cast<ColumnObject*>(object);
    view->obj = Py_NewRef(object);
    view->buf = self->data;
    view->len = self->length * self->itemsize;
    view->readonly = 0;
    view->itemsize = self->itemsize;
    view->format = (flags & PyBUF_FORMAT) ? self->format : nullptr;
    view->ndim = 1;
    view->shape = (flags & PyBUF_ND) ? &self->length : nullptr;
    view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? &self->itemsize : nullptr;
    view->suboffsets = nullptr;
    view->internal = nullptr;
    return 0;
}

// len(column).
Py_ssize_t column_length(PyObject* object) { return reinterpret_cast<ColumnObject*>(object)->length; }

// column[index] as a Python int or float (negative indices are made positive by the caller).
PyObject* column_item(PyObject* object, Py_ssize_t index) {
    auto* self = reinterpret_cast<ColumnObject*>(object);
    if (index < 0 || index >= self->length) {
        PyErr_SetString(PyExc_IndexError, "column index out of range");
        return nullptr;
    }
    return item_object(type_of(self), self->data, static_cast<std::size_t>(index));
}

// column.tolist(): a new list of Python ints or floats.
PyObject* column_tolist(PyObject* object, PyObject*) {
    auto* self = reinterpret_cast<ColumnObject*>(object);
    PyObject* list = PyList_New(self->length);
    if (list == nullptr) return nullptr;
    for (Py_ssize_t i = 0; i < self->length; ++i) {
        PyObject* item = item_object(type_of(self), self->data, static_cast<std::size_t>(i));
        if (item == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, i, item);
    }
    return list;
}

// "Column('h', [1, 2, 3])", or the first five values and the length of a longer column.
PyObject* column_repr(PyObject* object) {
    auto* self = reinterpret_cast<ColumnObject*>(object);
    const Py_ssize_t shown = self->length < 6 ? self->length : 5;
    PyObject* head = PyList_New(shown);
    if (head == nullptr) return nullptr;
    for (Py_ssize_t i = 0; i < shown; ++i) {
        PyObject* item = item_object(type_of(self), self->data, static_cast<std::size_t>(i));
        if (item == nullptr) {
            Py_DECREF(head);
            return nullptr;
        }
        PyList_SET_ITEM(head, i, item);
    }
    PyObject* text = PyObject_Repr(head);
    Py_DECREF(head);
    if (text == nullptr) return nullptr;
    PyObject* result;
    if (shown == self->length) {
        result = PyUnicode_FromFormat("Column('%s', %U)", self->format, text);
    } else {  // "[1, 2, 3, 4, 5]" becomes "[1, 2, 3, 4, 5, ...]"
        PyObject* open = PyUnicode_Substring(text, 0, PyUnicode_GET_LENGTH(text) - 1);
        result = open ? PyUnicode_FromFormat("Column('%s', %U, ...], length %zd)", self->format, open, self->length)
                      : nullptr;
        Py_XDECREF(open);
    }
    Py_DECREF(text);
    return result;
}

// column.format: the item type's format character as a str.
PyObject* column_format(PyObject* object, void*) {
    return PyUnicode_FromString(reinterpret_cast<ColumnObject*>(object)->format);
}

PyMethodDef column_methods[] = {
    {"tolist", column_tolist, METH_NOARGS, "tolist($self, /)\n--\n\nThe values as a list of Python ints or floats."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef column_getset[] = {
    {"format", column_format, nullptr, "The item type, as the struct module and the buffer protocol name it.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot column_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(column_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(column_repr)},
    {Py_tp_methods, column_methods},
    {Py_tp_getset, column_getset},
    {Py_sq_length, reinterpret_cast<void*>(column_length)},
    {Py_sq_item, reinterpret_cast<void*>(column_item)},
    {Py_bf_getbuffer, reinterpret_cast<void*>(column_getbuffer)},
    {Py_tp_doc, const_cast<char*>("The values of one numeric field over many packets, made by Layout.read.\n\n"
                                  "Supports len(), indexing, iteration, tolist() and the buffer protocol\n"
                                  "(memoryview, numpy.asarray without a copy).")},
    {0, nullptr},
};

PyType_Spec column_spec = {
    "bitrove_xtce._native.Column", sizeof(ColumnObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    column_slots,
};

// A new column owning `data`; frees it and returns nullptr when the object cannot be made.
PyObject* make_column(ItemType type, std::size_t count, void* data) {
    auto* self = PyObject_New(ColumnObject, column_type);
    if (self == nullptr) {
        PyMem_RawFree(data);
        return nullptr;
    }
    self->data = data;
    self->length = static_cast<Py_ssize_t>(count);
    self->itemsize = static_cast<Py_ssize_t>(layout::item_size(type));
    self->format[0] = static_cast<char>(type);
    self->format[1] = '\0';
    return reinterpret_cast<PyObject*>(self);
}

}  // namespace

PyObject* new_column(ItemType type, std::size_t count, void** data) {
    const std::size_t size = layout::item_size(type);
    if (count > static_cast<std::size_t>(PY_SSIZE_T_MAX) / size) return PyErr_NoMemory();
    // At least one byte, so that an empty column still has memory of its own to export.
    void* memory = PyMem_RawMalloc(count * size == 0 ? 1 : count * size);
    if (memory == nullptr) return PyErr_NoMemory();
    *data = memory;
    return make_column(type, count, memory);
}

PyObject* adopt_column(ItemType type, std::size_t count, void* data) {
    if (data == nullptr) data = PyMem_RawMalloc(1);
    if (data == nullptr) return PyErr_NoMemory();
    return make_column(type, count, data);
}

PyObject* item_object(ItemType type, const void* data, std::size_t index) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const auto load = [&]<class T>(T) {
        T value;
        std::memcpy(&value, bytes + index * sizeof(T), sizeof(T));
        return value;
    };
    switch (type) {
        case ItemType::Int8: return PyLong_FromLong(load(std::int8_t{}));
        case ItemType::UInt8: return PyLong_FromLong(load(std::uint8_t{}));
        case ItemType::Int16: return PyLong_FromLong(load(std::int16_t{}));
        case ItemType::UInt16: return PyLong_FromLong(load(std::uint16_t{}));
        case ItemType::Int32: return PyLong_FromLong(load(std::int32_t{}));
        case ItemType::UInt32: return PyLong_FromUnsignedLong(load(std::uint32_t{}));
        case ItemType::Int64: return PyLong_FromLongLong(load(std::int64_t{}));
        case ItemType::UInt64: return PyLong_FromUnsignedLongLong(load(std::uint64_t{}));
        case ItemType::Float32: return PyFloat_FromDouble(load(float{}));
        default: return PyFloat_FromDouble(load(double{}));
    }
}

int add_column_type(PyObject* module) {
    column_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&column_spec));
    if (column_type == nullptr) return -1;
    Py_INCREF(column_type);  // the module's reference; ours stays for make_column
    if (PyModule_AddObject(module, "Column", reinterpret_cast<PyObject*>(column_type)) < 0) {
        Py_DECREF(column_type);
        return -1;
    }
    return 0;
}

}  // namespace bitrove::xtce
