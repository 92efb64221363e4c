#include "module/convert.hpp"

#include <cstring>

#include "core/ieee754/encode.hpp"

namespace bitrove::py {

PyObject* qualified_type_name(PyTypeObject* type) {
#if PY_VERSION_HEX >= 0x030B0000
    return PyType_GetQualName(type);
#else
    return PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__qualname__");
#endif
}

bool set_cast_error(PyObject* object, const char* target) {
    PyObject* name = qualified_type_name(Py_TYPE(object));
    if (name == nullptr) return false;
    PyErr_Format(PyExc_TypeError, "'%U' object cannot be cast as '%s'", name, target);
    Py_DECREF(name);
    return false;
}

bool to_u64_slow(PyObject* object, std::uint64_t* out) {
    PyObject* index = PyNumber_Index(object);
    if (index == nullptr) return false;
    const unsigned long long value = PyLong_AsUnsignedLongLong(index);
    Py_DECREF(index);
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    *out = value;
    return true;
}

bool to_u128(PyObject* object, bits::uint128* out) {
    PyObject* index = PyNumber_Index(object);
    if (index == nullptr) return false;
    bool ok = false;
    PyObject* zero = PyLong_FromLong(0);
    const int negative = zero ? PyObject_RichCompareBool(index, zero, Py_LT) : -1;
    Py_XDECREF(zero);
    if (negative == 1) {
        PyLong_AsUnsignedLongLong(index);  // raises the interpreter's OverflowError for negatives
    } else if (negative == 0) {
        const unsigned long long low = PyLong_AsUnsignedLongLongMask(index);
        PyObject* shift = PyLong_FromLong(64);
        PyObject* high_object = shift ? PyNumber_Rshift(index, shift) : nullptr;
        Py_XDECREF(shift);
        if (high_object != nullptr) {
            const unsigned long long high = PyLong_AsUnsignedLongLong(high_object);  // "int too big to convert"
            Py_DECREF(high_object);
            if (!(high == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
                *out = (bits::uint128{high} << 64) | low;
                ok = true;
            }
        }
    }
    Py_DECREF(index);
    return ok;
}

bool to_f64_slow(PyObject* object, double* out) {
    const double value = PyFloat_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred()) return false;
    *out = value;
    return true;
}

bool to_f32(PyObject* object, float* out) {
    double value;
    if (!to_f64(object, &value)) return false;
    *out = encoder::round_to_binary32(value);
    return true;
}

namespace {

// 1 when `attribute` of `type` is the str `expected`, 0 when not (or when it cannot be read).
int type_attribute_is(PyTypeObject* type, const char* attribute, const char* expected) {
    PyObject* value = PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), attribute);
    if (value == nullptr) {
        PyErr_Clear();
        return 0;
    }
    const int equal = PyUnicode_Check(value) && PyUnicode_CompareWithASCIIString(value, expected) == 0;
    Py_DECREF(value);
    return equal;
}

// True when `type` is NumPy's bool scalar type: "bool_" before NumPy 2, "bool" since, in
// module "numpy". Judged by __module__ and __name__, not tp_name: a class of any module can
// be named "numpy.bool_".
bool is_numpy_bool_type(PyTypeObject* type) {
    const char* dot = std::strrchr(type->tp_name, '.');
    const char* short_name = dot != nullptr ? dot + 1 : type->tp_name;
    const char* name = nullptr;
    if (std::strcmp(short_name, "bool_") == 0) name = "bool_";
    if (std::strcmp(short_name, "bool") == 0) name = "bool";
    if (name == nullptr) return false;  // cheap rejection of everything else
    return type_attribute_is(type, "__name__", name) && type_attribute_is(type, "__module__", "numpy");
}

}  // namespace

bool to_bool_slow(PyObject* object, bool* out) {
    if (is_numpy_bool_type(Py_TYPE(object))) {
        const int truth = PyObject_IsTrue(object);
        if (truth < 0) return false;
        *out = truth == 1;
        return true;
    }
    return set_cast_error(object, "bool");
}

bool check_sequence(PyObject* object) {
    if (PyList_Check(object) || PyTuple_Check(object)) return true;
    if (PyUnicode_Check(object)) {
        PyErr_SetString(PyExc_TypeError, kStrIsNotASequence);
        return false;
    }
    if (!PySequence_Check(object)) return set_cast_error(object, "Sequence");
    return true;
}

PyObject* sequence_items(PyObject* object) {
    if (PyTuple_CheckExact(object)) {
        Py_INCREF(object);
        return object;
    }
    // A list is copied: Python code run later in the call (a conversion's __index__) may
    // change it, and the call works on the elements it held when it was converted.
    if (PyList_CheckExact(object)) return PyList_AsTuple(object);
    return PySequence_List(object);
}

}  // namespace bitrove::py
