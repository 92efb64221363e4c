// One table-driven argument parser for every function: a Signature row describes the
// parameters and their conversion kinds; parse_arguments fills one slot per parameter and
// converts them left to right, raising the exact TypeError texts of a Python call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bits.hpp"
#include "module/convert.hpp"
#include "module/python.hpp"

namespace bitrove::py {

enum class Kind : std::uint8_t { I64, U32, U64, U128, F64, F32, Bool, Str, Bytes, Recipe };

// Every parameter name of the module, interned once so keywords compare by pointer first.
enum class ParamName : std::uint8_t { Value, Bits, Signed, UnderscoreValue, Text, Bytes, Recipe, PacketBytes, OffsetBits, Count };

struct Param {
    ParamName name;
    Kind kind;
};

inline constexpr std::size_t kMaxParams = 3;

struct Signature {
    const char* name;
    std::uint8_t count;     // parameters
    std::uint8_t required;  // the first `required` have no default; the rest default to False
    Param params[kMaxParams];
};

// One converted argument. Str and Bytes point into the argument object, Recipe is the
// (borrowed) checked sequence.
union Arg {
    std::int64_t i64;
    std::uint32_t u32;
    std::uint64_t u64;
    bits::uint128 u128;
    double f64;
    float f32;
    bool boolean;
    struct { const char* data; std::size_t size; } str;
    struct { const std::uint8_t* data; std::size_t size; } bytes;
    PyObject* object;
};

// Interns the parameter names; false with an error set.
bool init_parameter_names();
const char* parameter_name(ParamName name);

// Fills `slots` from positional and keyword arguments, or raises the parsing TypeError.
bool bind_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    PyObject** slots);
// Converts one argument of kind `kind` (nullptr: the default False), prefixing TypeErrors.
bool convert_argument(const Param& param, PyObject* object, Arg* out);

// Parses and converts the arguments of a call into `out`; false with an error set.
inline bool parse_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames, Arg* out) {
    PyObject* slots[kMaxParams] = {nullptr, nullptr, nullptr};
    if (kwnames == nullptr && nargs == signature.count) {
        for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = args[i];
    } else if (!bind_arguments(signature, args, nargs, kwnames, slots)) {
        return false;
    }
    for (std::size_t i = 0; i < signature.count; ++i) {
        if (!convert_argument(signature.params[i], slots[i], &out[i])) return false;
    }
    return true;
}

}  // namespace bitrove::py
