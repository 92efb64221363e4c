/*
 * Pairs message text with a fixed error kind, giving an Error that converts implicitly to any
 * Result.
 */
#include "core/result.hpp"

namespace bitrove {

Error value_error(const char* message) { return {ErrorKind::ValueError, message}; }
// The by-value text is moved on, so a temporary message is never copied.
Error value_error(std::string message) { return {ErrorKind::ValueError, std::move(message)}; }
Error not_implemented(const char* message) { return {ErrorKind::NotImplementedError, message}; }
Error not_implemented(std::string message) { return {ErrorKind::NotImplementedError, std::move(message)}; }

}  // namespace bitrove
