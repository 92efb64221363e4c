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
#include "module/result_objects.hpp"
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
    else if constexpr (std::is_same_v<T, std::uint32_t>) return Kind::U32;
    else if constexpr (std::is_same_v<T, std::uint64_t>) return Kind::U64;
    else if constexpr (std::is_same_v<T, bits::uint128>) return Kind::U128;
    else if constexpr (std::is_same_v<T, double>) return Kind::F64;
    else if constexpr (std::is_same_v<T, float>) return Kind::F32;
    else if constexpr (std::is_same_v<T, bool>) return Kind::Bool;
    else static_assert(sizeof(T) == 0, "no conversion kind gives this parameter type");
}

// The member of a converted argument that holds a value of type T.
template <class T>
inline T arg_as(const Arg& arg) noexcept {
    if constexpr (std::is_same_v<T, std::int64_t>) return arg.i64;
    else if constexpr (std::is_same_v<T, std::uint32_t>) return arg.u32;
    else if constexpr (std::is_same_v<T, std::uint64_t>) return arg.u64;
    else if constexpr (std::is_same_v<T, bits::uint128>) return arg.u128;
    else if constexpr (std::is_same_v<T, double>) return arg.f64;
    else if constexpr (std::is_same_v<T, float>) return arg.f32;
    else if constexpr (std::is_same_v<T, bool>) return arg.boolean;
    else static_assert(sizeof(T) == 0, "no conversion kind gives this parameter type");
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

// One function's entry as a table row holds it: what the call layer calls with the converted
// arguments, and the kinds that its routine's parameters take, which the table checks against
// the row's conversions at compile time (`checked` false: an entry that takes any kind).
using Impl = PyObject* (*)(const Arg*);
struct Adapter {
    Impl call;
    bool checked;
    std::uint8_t arity;
    Kind kinds[kMaxParams];
};

// The adapter of `Call` for `Routine`, with the kinds of the routine's parameters.
template <auto Routine, Impl Call, std::size_t... I>
constexpr Adapter routine_adapter(std::index_sequence<I...>) noexcept {
    using Params = typename RoutineType<decltype(Routine)>::Params;
    return {Call, true, static_cast<std::uint8_t>(sizeof...(I)), {kind_for<std::tuple_element_t<I, Params>>()...}};
}
template <auto Routine, Impl Call>
constexpr Adapter routine_adapter() noexcept {
    return routine_adapter<Routine, Call>(std::make_index_sequence<RoutineType<decltype(Routine)>::kArity>{});
}

// Whether the conversions `kinds` give what `adapter`'s routine takes.
constexpr bool converts_for(const Adapter& adapter, const Param* params, std::size_t count) noexcept {
    if (!adapter.checked) return true;
    if (adapter.arity != count) return false;
    for (std::size_t i = 0; i < count; ++i) {
        if (adapter.kinds[i] != params[i].kind) return false;
    }
    return true;
}

template <auto Routine>
PyObject* pattern_entry(const Arg* args) {
    return pattern_object(call_with<Routine>(args));
}
template <auto Routine>
PyObject* integer_entry(const Arg* args) {
    return integer_object(call_with<Routine>(args));
}
template <auto Routine>
PyObject* float_entry(const Arg* args) {
    static_assert(std::is_same_v<typename RoutineType<decltype(Routine)>::Result, double>);
    return PyFloat_FromDouble(call_with<Routine>(args));
}

// Pattern result: an encoder whose result is a field's bit pattern (a non-negative int).
template <auto Routine>
inline constexpr Adapter pattern_result = routine_adapter<Routine, &pattern_entry<Routine>>();
// Integer result: a decoder whose result is a signed integer.
template <auto Routine>
inline constexpr Adapter integer_result = routine_adapter<Routine, &integer_entry<Routine>>();
// Float result: a decoder whose result is a float; these never fail.
template <auto Routine>
inline constexpr Adapter float_result = routine_adapter<Routine, &float_entry<Routine>>();

template <TextEncoding E>
PyObject* encoded_text_entry(const Arg* args) {
    return encode_text_object(E, args[0].str.data, args[0].str.size);
}
template <TextEncoding E>
PyObject* encoded_str_entry(const Arg* args) {
    return encode_str_object(E, args[0].object);
}
template <TextEncoding E>
PyObject* decoded_text_entry(const Arg* args) {
    return decode_text_object(E, ByteSpan(args[0].bytes.data, args[0].bytes.size));
}

// Text results: str in, bytes out through the str's UTF-8 form (`encoded_text`) or its own
// code points (`encoded_str`, the UTF-16 and UTF-32 forms); bytes in, str out (`decoded_text`).
template <TextEncoding E>
inline constexpr Adapter encoded_text = {&encoded_text_entry<E>, true, 1, {Kind::Str}};
template <TextEncoding E>
inline constexpr Adapter encoded_str = {&encoded_str_entry<E>, true, 1, {Kind::StrObject}};
template <TextEncoding E>
inline constexpr Adapter decoded_text = {&decoded_text_entry<E>, true, 1, {Kind::Bytes}};

// The formats that are named but refused: the argument is converted (as the row says: binary32
// or binary64, a 64- or 128-bit pattern), then NotImplementedError with the format's text.
template <RefusedFormat F>
PyObject* refused_encoding_entry(const Arg*) {
    return raise_not_implemented(refused_format(F).encode_message);
}
template <RefusedFormat F>
PyObject* refused_decoding_entry(const Arg*) {
    return raise_not_implemented(refused_format(F).decode_message);
}
template <RefusedFormat F>
inline constexpr Adapter refused_encoding = {&refused_encoding_entry<F>, false, 0, {}};
template <RefusedFormat F>
inline constexpr Adapter refused_decoding = {&refused_decoding_entry<F>, false, 0, {}};

// An entry written out by hand (the recipe functions), which reads its arguments itself.
constexpr Adapter own_entry(Impl call) noexcept { return {call, false, 0, {}}; }

}  // namespace bitrove::py
