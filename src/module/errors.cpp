/*
 * Raises core errors as Python exceptions and rewrites exceptions already set. The rewriting
 * functions first take the exception out of the error indicator, because str() and object creation
 * must not run with one pending, then set a replacement or put the original back.
 */
#include "module/errors.hpp"

#include "module/convert.hpp"

namespace bitrove::py {

namespace {

// Takes the raised exception (normalised, new reference), clearing the error indicator.
PyObject* take_exception() {
#if PY_VERSION_HEX >= 0x030C0000
    return PyErr_GetRaisedException();
#else
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    // PyErr_Fetch hands the traceback over separately; attaching it keeps it once the type and
    // traceback references are dropped.
    if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return value;
#endif
}

// Raises `exception` (stealing the reference).
void raise_exception(PyObject* exception) {
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(exception);
#else
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception)), exception);
    // PyErr_SetObject takes its own reference, so the one this function was given is released
    // here.
    Py_DECREF(exception);
#endif
}

PyObject* exception_type(ErrorKind kind) {
    return kind == ErrorKind::NotImplementedError ? PyExc_NotImplementedError : PyExc_ValueError;
}

}  // namespace

PyObject* raise_error(const Error& error) {
    PyObject* text = PyUnicode_FromStringAndSize(error.message.data(), static_cast<Py_ssize_t>(error.message.size()));
    // The interpreter's own error stays set and is raised in place of the message.
    if (text == nullptr) return nullptr;
    PyObject* type = exception_type(error.kind);
    PyObject* exception = PyObject_CallOneArg(type, text);
    Py_DECREF(text);
    if (exception != nullptr) raise_exception(exception);
    return nullptr;
}

PyObject* raise_not_implemented(std::string_view message) {
    return raise_error(not_implemented(std::string(message)));
}

void prefix_type_error(const char* parameter) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
    PyObject* original = take_exception();
    PyObject* text = PyObject_Str(original);
    if (text == nullptr) {  // keep the original when its text cannot be had
        PyErr_Clear();
        raise_exception(original);
        return;
    }
    PyObject* message = PyUnicode_FromFormat("argument '%s': %U", parameter, text);
    Py_DECREF(text);
    PyObject* replacement = message ? PyObject_CallOneArg(PyExc_TypeError, message) : nullptr;
    Py_XDECREF(message);
    // The error from formatting or construction is already set and takes the original's place.
    if (replacement == nullptr) {
        Py_DECREF(original);
        return;
    }
    // PyException_GetCause gives a new reference and PyException_SetCause steals it, so the cause
    // needs no release.
    if (PyObject* cause = PyException_GetCause(original)) PyException_SetCause(replacement, cause);
    Py_DECREF(original);
    raise_exception(replacement);
}

PyObject* wrap_recipe_failure() {
    // MemoryError derives from Exception, so it needs its own test. Otherwise TypeError "bad"
    // becomes ValueError "TypeError: bad".
    if (!PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_MemoryError)) return nullptr;
    PyObject* original = take_exception();
    PyObject* type_name = qualified_type_name(Py_TYPE(original));
    if (type_name == nullptr) {
        Py_DECREF(original);
        return nullptr;
    }
    PyObject* text = PyObject_Str(original);
    if (text == nullptr) {
        PyErr_Clear();
        text = PyUnicode_FromString("<exception str() failed>");
    }
    if (text != nullptr) {
        PyErr_Format(PyExc_ValueError, "%U: %U", type_name, text);
        Py_DECREF(text);
    }
    Py_DECREF(type_name);
    Py_DECREF(original);
    return nullptr;
}

}  // namespace bitrove::py
