// Turning failures into Python exceptions: encoding errors, the "argument '...': " prefix
// of conversion TypeErrors, and the one ValueError that recipe functions raise.
#pragma once

#include <string_view>

#include "core/cold.hpp"
#include "core/result.hpp"
#include "module/python.hpp"

namespace bitrove::py {

// Raises `error` as a new exception of its kind with the message as its only argument.
// Always returns nullptr.
BITROVE_COLD PyObject* raise_error(const Error& error);
// Raises NotImplementedError with `message`, as raise_error does. Always returns nullptr.
BITROVE_COLD PyObject* raise_not_implemented(std::string_view message);

// With a TypeError set, replaces it by TypeError "argument '{parameter}': {text}" that keeps
// the original's __cause__; any other exception is left as it is.
BITROVE_COLD void prefix_type_error(const char* parameter);

// With an exception set, replaces it by ValueError "{type}: {text}" (no __cause__), where
// {text} is str() of the exception or "<exception str() failed>". MemoryError and
// exceptions outside the Exception hierarchy (KeyboardInterrupt...) pass unchanged.
// Always returns nullptr.
BITROVE_COLD PyObject* wrap_recipe_failure();

}  // namespace bitrove::py
