// Routine results as Python objects: a bit pattern as a non-negative int, a decoded integer
// as an int, each either plain or in a Result whose error is raised instead.
#pragma once

#include <cstdint>

#include "core/result.hpp"
#include "module/errors.hpp"
#include "module/python.hpp"

namespace bitrove::py {

// A new int of the pattern, or nullptr with the routine's error raised.
inline PyObject* pattern_object(std::uint64_t pattern) { return PyLong_FromUnsignedLongLong(pattern); }
inline PyObject* pattern_object(const Result<std::uint64_t>& pattern) {
    return pattern ? PyLong_FromUnsignedLongLong(*pattern) : raise_error(pattern.error());
}
inline PyObject* pattern_object(const Error& error) { return raise_error(error); }

// A new int of the decoded value, or nullptr with the routine's error raised.
inline PyObject* integer_object(std::int64_t value) { return PyLong_FromLongLong(value); }
inline PyObject* integer_object(const Result<std::int64_t>& value) {
    return value ? PyLong_FromLongLong(*value) : raise_error(value.error());
}

}  // namespace bitrove::py
