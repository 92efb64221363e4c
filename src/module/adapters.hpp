// The adapters between the function table and the core routines. Each one is instantiated
// with the routine itself: it reads the converted arguments as the routine's parameter types,
// calls the routine, and turns its result into a Python object, or raises its error. A table
// row names `adapter<routine>` and nothing else stands between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/bits.hpp"
#include "core/names/refused_formats.hpp"
#include "core/result.hpp"
#include "core/text/text_encoding.hpp"
#include "module/arguments.hpp"
#include "module/errors.hpp"
#include "module/python.hpp"
#include "module/text_objects.hpp"

namespace bitrove::py {

// The parameter and result types of a routine given as a function pointer.
template <class Routine>
struct RoutineType;
template <class R, class... P>
struct RoutineType<R (*)(P...)> {
    using Result = R;
    using Params = std::tuple<P...>;
    static constexpr std::size_t kArity = sizeof...(P);
};
template <class R, class... P>
struct RoutineType<R (*)(P...) noexcept> : RoutineType<R (*)(P...)> {};

// The conversion kind that fills a parameter of type T (std::int64_t: Kind::I64, ...).
template <class T>
constexpr Kind kind_for() noexcept {
    if constexpr (std::is_same_v<T, std::int64_t>) return Kind::I64;
    if constexpr (std::is_same_v<T, std::uint32_t>) return Kind::U32;
    if constexpr (std::is_same_v<T, std::uint64_t>) return Kind::U64;
    if constexpr (std::is_same_v<T, bits::uint128>) return Kind::U128;
    if constexpr (std::is_same_v<T, double>) return Kind::F64;
    if constexpr (std::is_same_v<T, float>) return Kind::F32;
    if constexpr (std::is_same_v<T, bool>) return Kind::Bool;
}

// The member of a converted argument that holds a value of type T.
template <class T>
inline T arg_as(const Arg& arg) noexcept {
    if constexpr (std::is_same_v<T, std::int64_t>) return arg.i64;
    if constexpr (std::is_same_v<T, std::uint32_t>) return arg.u32;
    if constexpr (std::is_same_v<T, std::uint64_t>) return arg.u64;
    if constexpr (std::is_same_v<T, bits::uint128>) return arg.u128;
    if constexpr (std::is_same_v<T, double>) return arg.f64;
    if constexpr (std::is_same_v<T, float>) return arg.f32;
    if constexpr (std::is_same_v<T, bool>) return arg.boolean;
}

// The routine called with the converted arguments, one per parameter in order.
template <auto Routine, std::size_t... I>
inline auto call_with(const Arg* args, std::index_sequence<I...>) {
    using Params = typename RoutineType<decltype(Routine)>::Params;
    return Routine(arg_as<std::tuple_element_t<I, Params>>(args[I])...);
}

template <auto Routine>
inline auto call_with(const Arg* args) {
    return call_with<Routine>(args, std::make_index_sequence<RoutineType<decltype(Routine)>::kArity>{});
}

// The kinds that a routine's parameters are converted with, for the table's check that each
// row converts its arguments to what its routine takes.
template <auto Routine, std::size_t... I>
constexpr bool takes_kinds(const Kind* kinds, std::size_t count, std::index_sequence<I...>) noexcept {
    using Params = typename RoutineType<decltype(Routine)>::Params;
    return count == sizeof...(I) && ((kinds[I] == kind_for<std::tuple_element_t<I, Params>>()) && ...);
}

template <auto Routine>
constexpr bool takes_kinds(const Kind* kinds, std::size_t count) noexcept {
    return takes_kinds<Routine>(kinds, count, std::make_index_sequence<RoutineType<decltype(Routine)>::kArity>{});
}

// A bit pattern as a non-negative int: routines that return it, may fail with it, or always fail.
inline PyObject* pattern_object(std::uint64_t pattern) { return PyLong_FromUnsignedLongLong(pattern); }
inline PyObject* pattern_object(const Result<std::uint64_t>& pattern) {
    return pattern ? PyLong_FromUnsignedLongLong(*pattern) : raise_error(pattern.error());
}
inline PyObject* pattern_object(const Error& error) { return raise_error(error); }

// A decoded integer as an int: routines that return it or may fail.
inline PyObject* integer_object(std::int64_t value) { return PyLong_FromLongLong(value); }
inline PyObject* integer_object(const Result<std::int64_t>& value) {
    return value ? PyLong_FromLongLong(*value) : raise_error(value.error());
}

// Pattern result: an encoder whose result is a field's bit pattern.
template <auto Routine>
PyObject* pattern_result(const Arg* args) {
    return pattern_object(call_with<Routine>(args));
}

// Integer result: a decoder whose result is a signed integer.
template <auto Routine>
PyObject* integer_result(const Arg* args) {
    return integer_object(call_with<Routine>(args));
}

// Float result: a decoder whose result is a float; these never fail.
template <auto Routine>
PyObject* float_result(const Arg* args) {
    static_assert(std::is_same_v<typename RoutineType<decltype(Routine)>::Result, double>);
    return PyFloat_FromDouble(call_with<Routine>(args));
}

// Text results: str in, bytes out through the str's UTF-8 form (`encoded_text`) or its own
// code points (`encoded_str`, the UTF-16 and UTF-32 forms); bytes in, str out (`decoded_text`).
template <TextEncoding E>
PyObject* encoded_text(const Arg* args) {
    return encode_text_object(E, args[0].str.data, args[0].str.size);
}
template <TextEncoding E>
PyObject* encoded_str(const Arg* args) {
    return encode_str_object(E, args[0].object);
}
template <TextEncoding E>
PyObject* decoded_text(const Arg* args) {
    return decode_text_object(E, ByteSpan(args[0].bytes.data, args[0].bytes.size));
}

// The formats that are named but refused: the argument is converted, then NotImplementedError.
template <RefusedFormat F>
PyObject* refused_encoding(const Arg*) {
    return raise_not_implemented(refused_format(F).encode_message);
}
template <RefusedFormat F>
PyObject* refused_decoding(const Arg*) {
    return raise_not_implemented(refused_format(F).decode_message);
}

}  // namespace bitrove::py
