// One table-driven argument parser for every function: a Signature row describes the
// parameters and their conversion kinds; parse_arguments fills one slot per parameter and
// converts them left to right, raising the exact TypeError texts of a Python call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bits.hpp"
#include "module/convert.hpp"
#include "module/errors.hpp"
#include "module/python.hpp"

namespace bitrove::py {

// StrObject is the str kind for routines that read the str's own code points: the same
// check, without the UTF-8 conversion (the routine raises its UnicodeEncodeError itself).
enum class Kind : std::uint8_t { I64, U32, U64, U128, F64, F32, Bool, Str, StrObject, Bytes, Recipe };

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

// One converted argument. Str and Bytes point into the argument object, StrObject and Recipe
// are the (borrowed) checked objects.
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

// Converts `object` as kind K into `out`; false with the conversion's exception set (no prefix).
template <Kind K>
inline bool convert_kind(PyObject* object, Arg* out) {
    if constexpr (K == Kind::I64) return to_i64(object, &out->i64);
    if constexpr (K == Kind::U32) return to_u32(object, &out->u32);
    if constexpr (K == Kind::U64) return to_u64(object, &out->u64);
    if constexpr (K == Kind::U128) return to_u128(object, &out->u128);
    if constexpr (K == Kind::F64) return to_f64(object, &out->f64);
    if constexpr (K == Kind::F32) return to_f32(object, &out->f32);
    if constexpr (K == Kind::Bool) return to_bool(object, &out->boolean);
    if constexpr (K == Kind::Str) {
        std::string_view text;
        const bool ok = to_str(object, &text);
        out->str = {text.data(), text.size()};
        return ok;
    }
    if constexpr (K == Kind::StrObject) {
        out->object = object;
        return PyUnicode_Check(object) || set_cast_error(object, "str");
    }
    if constexpr (K == Kind::Bytes) {
        std::span<const std::uint8_t> bytes;
        const bool ok = to_bytes(object, &bytes);
        out->bytes = {bytes.data(), bytes.size()};
        return ok;
    }
    if constexpr (K == Kind::Recipe) {
        out->object = object;
        return check_sequence(object);
    }
}

// Converts parameter `P` of a signature (nullptr: an omitted optional parameter, which is
// False), prefixing TypeErrors with the parameter's name; false with the error set.
template <Param P>
inline bool convert_parameter(PyObject* object, Arg* out) {
    if (object == nullptr) {  // only `signed` is optional, and it defaults to False
        out->boolean = false;
        return true;
    }
    if (convert_kind<P.kind>(object, out)) return true;
    prefix_type_error(parameter_name(P.name));
    return false;
}

}  // namespace bitrove::py
