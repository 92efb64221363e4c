/*
 * Matches the positional and keyword arguments of a Python call to a function's parameters and
 * raises the TypeErrors for calls that do not fit. init_parameter_names has to succeed first,
 * because keyword lookup compares against the interned names it stores. bind_arguments then places
 * positional arguments, matches keywords and finally looks for required parameters left empty.
 * Values are not converted here.
 */
#include "module/arguments.hpp"

#include <string>

#include "module/errors.hpp"

namespace bitrove::py {

namespace {

// Indexed by ParamName, so the order must follow that enum; the assertion below checks only the
// number of names.
constexpr const char* kParameterNames[] = {"value", "bits", "signed", "_value", "text",
                                           "bytes", "recipe", "packet_bytes", "offset_bits"};
static_assert(std::size(kParameterNames) == static_cast<std::size_t>(ParamName::Count));

// Holds one strong reference per name, kept once interned and never released here.
PyObject* interned_names[static_cast<std::size_t>(ParamName::Count)] = {};

PyObject* interned(ParamName name) { return interned_names[static_cast<std::size_t>(name)]; }

// Index of the parameter that keyword `key` names, or -1. Pointers first: keyword names
// are almost always interned strings.
int find_parameter(const Signature& signature, PyObject* key) {
    for (std::size_t i = 0; i < signature.count; ++i) {
        if (interned(signature.params[i].name) == key) return static_cast<int>(i);
    }
    // A keyword built at run time can be an equal but distinct string, so contents are compared
    // once no pointer matches.
    for (std::size_t i = 0; i < signature.count; ++i) {
        const int equal = PyUnicode_Compare(interned(signature.params[i].name), key);
        if (equal == 0) return static_cast<int>(i);
        // PyUnicode_Compare returns -1 both for "less than" and for failure; a failure is cleared
        // and counts as no match.
        if (equal == -1 && PyErr_Occurred()) PyErr_Clear();
    }
    return -1;
}

// Always returns false, so bind_arguments can return its result directly.
BITROVE_COLD bool too_many_positional(const Signature& signature, Py_ssize_t given) {
    const char* verb = given == 1 ? "was" : "were";
    if (signature.required < signature.count) {
        PyErr_Format(PyExc_TypeError, "%s() takes from %d to %d positional arguments but %zd %s given",
                     signature.name, signature.required, signature.count, given, verb);
    } else {
        PyErr_Format(PyExc_TypeError, "%s() takes %d positional arguments but %zd %s given", signature.name,
                     signature.count, given, verb);
    }
    return false;
}

// TypeError "{name}() missing {count} required positional argument(s): {list}", the list
// "'a'", "'a' and 'b'" or "'a', 'b', and 'c'".
BITROVE_COLD bool raise_missing_arguments(const Signature& signature, const char* const* missing, std::size_t count) {
    std::string list;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) list += count == 2 ? " and " : (i + 1 == count ? ", and " : ", ");
        list += '\'';
        list += missing[i];
        list += '\'';
    }
    PyErr_Format(PyExc_TypeError, "%s() missing %zu required positional argument%s: %s", signature.name, count,
                 count == 1 ? "" : "s", list.c_str());
    return false;
}

// True when every required parameter has an argument, else false with the TypeError set.
bool missing_arguments(const Signature& signature, PyObject* const* slots) {
    const char* missing[kMaxParams];
    std::size_t count = 0;
    for (std::size_t i = 0; i < signature.required; ++i) {
        if (slots[i] == nullptr) missing[count++] = parameter_name(signature.params[i].name);
    }
    return count == 0 || raise_missing_arguments(signature, missing, count);
}

}  // namespace

bool init_parameter_names() {
    for (std::size_t i = 0; i < std::size(kParameterNames); ++i) {
        // Names already interned are kept, so a call after a failure resumes without taking second
        // references.
        if (interned_names[i] != nullptr) continue;
        interned_names[i] = PyUnicode_InternFromString(kParameterNames[i]);
        if (interned_names[i] == nullptr) return false;
    }
    return true;
}

const char* parameter_name(ParamName name) { return kParameterNames[static_cast<std::size_t>(name)]; }

// The first `count` slots must be null on entry, since null means "not given". They receive
// borrowed references, so the caller's arguments must outlive them.
bool bind_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    PyObject** slots) {
    // Checked before the copy, which would otherwise run past the slots.
    if (nargs > signature.count) return too_many_positional(signature, nargs);
    for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = args[i];
    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        const int index = find_parameter(signature, key);
        if (index < 0) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", signature.name, key);
            return false;
        }
        // A slot filled by position or by an earlier keyword is refused: with `value` first, f(1,
        // value=2) fails here.
        if (slots[index] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", signature.name,
                         parameter_name(signature.params[index].name));
            return false;
        }
        // Keyword values follow the positional ones in `args`: with nargs 1, keyword 0 is args[1].
        slots[index] = args[nargs + k];
    }
    // Optional parameters not given stay null, which convert_parameter reads as False.
    return missing_arguments(signature, slots);
}

}  // namespace bitrove::py
