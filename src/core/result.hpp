// Results of the encode and decode routines: a value, or an error that carries the
// Python exception kind it is raised as and its message text. Free of Python types.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "core/cold.hpp"

namespace bitrove {

enum class ErrorKind : std::uint8_t { ValueError, NotImplementedError };

struct Error {
    ErrorKind kind;
    std::string message;
};

// A ValueError with `message`.
BITROVE_COLD Error value_error(const char* message);
BITROVE_COLD Error value_error(std::string message);
// A NotImplementedError with `message`.
BITROVE_COLD Error not_implemented(const char* message);
BITROVE_COLD Error not_implemented(std::string message);

// The success value of routines that produce nothing but can fail.
struct Ok {};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

    bool ok() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() noexcept { return *std::get_if<0>(&state_); }
    const T& value() const noexcept { return *std::get_if<0>(&state_); }
    T& operator*() noexcept { return value(); }
    const T& operator*() const noexcept { return value(); }
    T* operator->() noexcept { return &value(); }
    const T* operator->() const noexcept { return &value(); }

    Error& error() noexcept { return *std::get_if<1>(&state_); }
    const Error& error() const noexcept { return *std::get_if<1>(&state_); }

private:
    std::variant<T, Error> state_;
};

using Status = Result<Ok>;

}  // namespace bitrove
