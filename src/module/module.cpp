// The module definition: the function table (one row per function, in registration
// order), the fast-call entries generated from it, the two recipe entries and
// PyInit_bitrove.
#include <array>
#include <utility>

#include "module/decode_entries.hpp"
#include "module/packet_reader.hpp"
#include "module/encode_entries.hpp"
#include "module/packet_builder.hpp"
#include "module/arguments.hpp"
#include "module/errors.hpp"
#include "module/recipe_item.hpp"
#include "module/stack_guard.hpp"

namespace bitrove::py {

namespace {

// The recipe functions take part in the interpreter's recursion accounting and check the C
// stack left: a conversion's Python code may call them again, and each nesting costs C stack
// that the interpreter does not see. Either limit fails the call with RecursionError before
// it starts.
PyObject* pack_parameters_entry(const Arg* args) {
    if (!enough_stack_for("pack_parameters")) return nullptr;
    PyObject* items = sequence_items(args[0].object);
    if (items == nullptr) return nullptr;
    if (Py_EnterRecursiveCall(" in pack_parameters")) {
        Py_DECREF(items);
        return nullptr;
    }
    PyObject* packet = encoder::build_packet(items);
    Py_LeaveRecursiveCall();
    Py_DECREF(items);
    return packet != nullptr ? packet : wrap_recipe_failure();
}

PyObject* unpack_parameters_entry(const Arg* args) {
    if (!enough_stack_for("unpack_parameters")) return nullptr;
    PyObject* items = sequence_items(args[2].object);
    if (items == nullptr) return nullptr;
    if (Py_EnterRecursiveCall(" in unpack_parameters")) {
        Py_DECREF(items);
        return nullptr;
    }
    PyObject* result = decoder::process_recipe(decoder::ByteSpan(args[0].bytes.data, args[0].bytes.size), args[1].u64,
                                               items);
    Py_LeaveRecursiveCall();
    Py_DECREF(items);
    return result != nullptr ? result : wrap_recipe_failure();
}

using Impl = PyObject* (*)(const Arg*);

struct Function {
    Signature signature;
    const char* doc;  // the text signature, then "\n--\n\n"
    Impl impl;
};

using N = ParamName;
using K = Kind;
using R = RefusedFormat;
using T = TextEncoding;

#define BITROVE_DOC(sig) sig "\n--\n\n"

constexpr Function unary(const char* name, const char* doc, N param, K kind, Impl impl) {
    return {{name, 1, 1, {{param, kind}, {}, {}}}, doc, impl};
}
constexpr Function binary(const char* name, const char* doc, K value_kind, Impl impl) {
    return {{name, 2, 2, {{N::Value, value_kind}, {N::Bits, K::U32}, {}}}, doc, impl};
}
constexpr Function bcd(const char* name, const char* doc, K value_kind, Impl impl) {
    return {{name, 3, 2, {{N::Value, value_kind}, {N::Bits, K::U32}, {N::Signed, K::Bool}}}, doc, impl};
}

constexpr Function kFunctions[] = {
    {{"unpack_parameters", 3, 3, {{N::PacketBytes, K::Bytes}, {N::OffsetBits, K::U64}, {N::Recipe, K::Recipe}}},
     BITROVE_DOC("unpack_parameters(packet_bytes, offset_bits, recipe)"), unpack_parameters_entry},
    unary("pack_parameters", BITROVE_DOC("pack_parameters(recipe)"), N::Recipe, K::Recipe, pack_parameters_entry),
    binary("decode_ones_complement", BITROVE_DOC("decode_ones_complement(value, bits)"), K::U64, decoder::decode_ones_complement_entry),
    binary("decode_twos_complement", BITROVE_DOC("decode_twos_complement(value, bits)"), K::U64, decoder::decode_twos_complement_entry),
    binary("decode_sign_magnitude", BITROVE_DOC("decode_sign_magnitude(value, bits)"), K::U64, decoder::decode_sign_magnitude_entry),
    bcd("decode_unpacked_bcd", BITROVE_DOC("decode_unpacked_bcd(value, bits, signed=False)"), K::U64, decoder::decode_unpacked_bcd_entry),
    bcd("decode_packed_bcd", BITROVE_DOC("decode_packed_bcd(value, bits, signed=False)"), K::U64, decoder::decode_packed_bcd_entry),
    unary("decode_ieee754_f16", BITROVE_DOC("decode_ieee754_f16(value)"), N::Value, K::U64, decoder::decode_ieee754_f16_entry),
    unary("decode_ieee754_f32", BITROVE_DOC("decode_ieee754_f32(value)"), N::Value, K::U64, decoder::decode_ieee754_f32_entry),
    unary("decode_ieee754_f64", BITROVE_DOC("decode_ieee754_f64(value)"), N::Value, K::U64, decoder::decode_ieee754_f64_entry),
    unary("decode_ieee754_f128", BITROVE_DOC("decode_ieee754_f128(value)"), N::Value, K::U128, decoder::decode_ieee754_f128_entry),
    unary("decode_ieee754_1985_f32", BITROVE_DOC("decode_ieee754_1985_f32(_value)"), N::UnderscoreValue, K::U64, decoder::decode_refused_entry<R::Ieee754_1985_F32>),
    unary("decode_ieee754_1985_f64", BITROVE_DOC("decode_ieee754_1985_f64(_value)"), N::UnderscoreValue, K::U64, decoder::decode_refused_entry<R::Ieee754_1985_F64>),
    unary("decode_ieee754_1985_f80", BITROVE_DOC("decode_ieee754_1985_f80(_value)"), N::UnderscoreValue, K::U64, decoder::decode_refused_entry<R::Ieee754_1985_F80>),
    unary("decode_mil_std_1750a_f32", BITROVE_DOC("decode_mil_std_1750a_f32(_value)"), N::UnderscoreValue, K::U64, decoder::decode_refused_entry<R::MilStd1750a_F32>),
    unary("decode_mil_std_1750a_f48", BITROVE_DOC("decode_mil_std_1750a_f48(_value)"), N::UnderscoreValue, K::U64, decoder::decode_refused_entry<R::MilStd1750a_F48>),
    unary("decode_dec_f32", BITROVE_DOC("decode_dec_f32(_value)"), N::UnderscoreValue, K::U64, decoder::decode_refused_entry<R::Dec_F32>),
    unary("decode_dec_f64", BITROVE_DOC("decode_dec_f64(_value)"), N::UnderscoreValue, K::U64, decoder::decode_refused_entry<R::Dec_F64>),
    unary("decode_ibm_f32", BITROVE_DOC("decode_ibm_f32(_value)"), N::UnderscoreValue, K::U64, decoder::decode_refused_entry<R::Ibm_F32>),
    unary("decode_ibm_f64", BITROVE_DOC("decode_ibm_f64(_value)"), N::UnderscoreValue, K::U64, decoder::decode_refused_entry<R::Ibm_F64>),
    unary("decode_ti_f32", BITROVE_DOC("decode_ti_f32(_value)"), N::UnderscoreValue, K::U64, decoder::decode_refused_entry<R::Ti_F32>),
    unary("decode_ti_f40", BITROVE_DOC("decode_ti_f40(_value)"), N::UnderscoreValue, K::U64, decoder::decode_refused_entry<R::Ti_F40>),
    unary("decode_us_ascii", BITROVE_DOC("decode_us_ascii(bytes)"), N::Bytes, K::Bytes, decoder::decode_text_entry<T::UsAscii>),
    unary("decode_iso_8859_1", BITROVE_DOC("decode_iso_8859_1(bytes)"), N::Bytes, K::Bytes, decoder::decode_text_entry<T::Iso8859_1>),
    unary("decode_windows_1252", BITROVE_DOC("decode_windows_1252(bytes)"), N::Bytes, K::Bytes, decoder::decode_text_entry<T::Windows1252>),
    unary("decode_utf8", BITROVE_DOC("decode_utf8(bytes)"), N::Bytes, K::Bytes, decoder::decode_text_entry<T::Utf8>),
    unary("decode_utf16", BITROVE_DOC("decode_utf16(bytes)"), N::Bytes, K::Bytes, decoder::decode_text_entry<T::Utf16>),
    unary("decode_utf16le", BITROVE_DOC("decode_utf16le(bytes)"), N::Bytes, K::Bytes, decoder::decode_text_entry<T::Utf16Le>),
    unary("decode_utf16be", BITROVE_DOC("decode_utf16be(bytes)"), N::Bytes, K::Bytes, decoder::decode_text_entry<T::Utf16Be>),
    unary("decode_utf32", BITROVE_DOC("decode_utf32(bytes)"), N::Bytes, K::Bytes, decoder::decode_text_entry<T::Utf32>),
    unary("decode_utf32le", BITROVE_DOC("decode_utf32le(bytes)"), N::Bytes, K::Bytes, decoder::decode_text_entry<T::Utf32Le>),
    unary("decode_utf32be", BITROVE_DOC("decode_utf32be(bytes)"), N::Bytes, K::Bytes, decoder::decode_text_entry<T::Utf32Be>),
    binary("encode_ones_complement", BITROVE_DOC("encode_ones_complement(value, bits)"), K::I64, encoder::encode_ones_complement_entry),
    binary("encode_twos_complement", BITROVE_DOC("encode_twos_complement(value, bits)"), K::I64, encoder::encode_twos_complement_entry),
    binary("encode_sign_magnitude", BITROVE_DOC("encode_sign_magnitude(value, bits)"), K::I64, encoder::encode_sign_magnitude_entry),
    bcd("encode_unpacked_bcd", BITROVE_DOC("encode_unpacked_bcd(value, bits, signed=False)"), K::I64, encoder::encode_unpacked_bcd_entry),
    bcd("encode_packed_bcd", BITROVE_DOC("encode_packed_bcd(value, bits, signed=False)"), K::I64, encoder::encode_packed_bcd_entry),
    unary("encode_ieee754_f16", BITROVE_DOC("encode_ieee754_f16(value)"), N::Value, K::F32, encoder::encode_ieee754_f16_entry),
    unary("encode_ieee754_f32", BITROVE_DOC("encode_ieee754_f32(value)"), N::Value, K::F32, encoder::encode_ieee754_f32_entry),
    unary("encode_ieee754_f64", BITROVE_DOC("encode_ieee754_f64(value)"), N::Value, K::F64, encoder::encode_ieee754_f64_entry),
    unary("encode_ieee754_f128", BITROVE_DOC("encode_ieee754_f128(_value)"), N::UnderscoreValue, K::F64, encoder::encode_ieee754_f128_entry),
    unary("encode_ieee754_1985_f32", BITROVE_DOC("encode_ieee754_1985_f32(_value)"), N::UnderscoreValue, K::F32, encoder::encode_refused_entry<R::Ieee754_1985_F32>),
    unary("encode_ieee754_1985_f64", BITROVE_DOC("encode_ieee754_1985_f64(_value)"), N::UnderscoreValue, K::F64, encoder::encode_refused_entry<R::Ieee754_1985_F64>),
    unary("encode_ieee754_1985_f80", BITROVE_DOC("encode_ieee754_1985_f80(_value)"), N::UnderscoreValue, K::F64, encoder::encode_refused_entry<R::Ieee754_1985_F80>),
    unary("encode_mil_std_1750a_f32", BITROVE_DOC("encode_mil_std_1750a_f32(_value)"), N::UnderscoreValue, K::F32, encoder::encode_refused_entry<R::MilStd1750a_F32>),
    unary("encode_mil_std_1750a_f48", BITROVE_DOC("encode_mil_std_1750a_f48(_value)"), N::UnderscoreValue, K::F64, encoder::encode_refused_entry<R::MilStd1750a_F48>),
    unary("encode_dec_f32", BITROVE_DOC("encode_dec_f32(_value)"), N::UnderscoreValue, K::F32, encoder::encode_refused_entry<R::Dec_F32>),
    unary("encode_dec_f64", BITROVE_DOC("encode_dec_f64(_value)"), N::UnderscoreValue, K::F64, encoder::encode_refused_entry<R::Dec_F64>),
    unary("encode_ibm_f32", BITROVE_DOC("encode_ibm_f32(_value)"), N::UnderscoreValue, K::F32, encoder::encode_refused_entry<R::Ibm_F32>),
    unary("encode_ibm_f64", BITROVE_DOC("encode_ibm_f64(_value)"), N::UnderscoreValue, K::F64, encoder::encode_refused_entry<R::Ibm_F64>),
    unary("encode_ti_f32", BITROVE_DOC("encode_ti_f32(_value)"), N::UnderscoreValue, K::F32, encoder::encode_refused_entry<R::Ti_F32>),
    unary("encode_ti_f40", BITROVE_DOC("encode_ti_f40(_value)"), N::UnderscoreValue, K::F64, encoder::encode_refused_entry<R::Ti_F40>),
    unary("encode_us_ascii", BITROVE_DOC("encode_us_ascii(text)"), N::Text, K::Str, encoder::encode_text_entry<T::UsAscii>),
    unary("encode_iso_8859_1", BITROVE_DOC("encode_iso_8859_1(text)"), N::Text, K::Str, encoder::encode_text_entry<T::Iso8859_1>),
    unary("encode_windows_1252", BITROVE_DOC("encode_windows_1252(text)"), N::Text, K::Str, encoder::encode_text_entry<T::Windows1252>),
    unary("encode_utf8", BITROVE_DOC("encode_utf8(text)"), N::Text, K::Str, encoder::encode_text_entry<T::Utf8>),
    unary("encode_utf16", BITROVE_DOC("encode_utf16(text)"), N::Text, K::StrObject, encoder::encode_wide_text_entry<T::Utf16>),
    unary("encode_utf16le", BITROVE_DOC("encode_utf16le(text)"), N::Text, K::StrObject, encoder::encode_wide_text_entry<T::Utf16Le>),
    unary("encode_utf16be", BITROVE_DOC("encode_utf16be(text)"), N::Text, K::StrObject, encoder::encode_wide_text_entry<T::Utf16Be>),
    unary("encode_utf32", BITROVE_DOC("encode_utf32(text)"), N::Text, K::StrObject, encoder::encode_wide_text_entry<T::Utf32>),
    unary("encode_utf32le", BITROVE_DOC("encode_utf32le(text)"), N::Text, K::StrObject, encoder::encode_wide_text_entry<T::Utf32Le>),
    unary("encode_utf32be", BITROVE_DOC("encode_utf32be(text)"), N::Text, K::StrObject, encoder::encode_wide_text_entry<T::Utf32Be>),
};

#undef BITROVE_DOC

constexpr std::size_t kFunctionCount = std::size(kFunctions);
static_assert(kFunctionCount == 62);

// Converts the parameters of function I left to right, stopping at the first failure;
// false with its error set.
template <std::size_t I, std::size_t... P>
bool convert_parameters(PyObject* const* slots, Arg* out, std::index_sequence<P...>) {
    return (convert_parameter<kFunctions[I].signature.params[P]>(slots[P], &out[P]) && ...);
}

// The fast-call entry of function I: parse and convert, then call the row's routine. A call
// with all its arguments by position takes them as they are: no keyword machinery, and each
// conversion folded into this entry for its kind.
template <std::size_t I>
PyObject* fastcall_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    constexpr const Function& function = kFunctions[I];
    constexpr std::size_t count = function.signature.count;
    PyObject* const* slots = args;
    PyObject* bound[kMaxParams] = {nullptr, nullptr, nullptr};
    if (kwnames != nullptr || nargs != static_cast<Py_ssize_t>(count)) {
        if (!bind_arguments(function.signature, args, nargs, kwnames, bound)) return nullptr;
        slots = bound;
    }
    Arg converted[kMaxParams] = {};
    if (!convert_parameters<I>(slots, converted, std::make_index_sequence<count>{})) return nullptr;
    return function.impl(converted);
}

template <std::size_t... I>
constexpr std::array<PyMethodDef, sizeof...(I) + 1> make_methods(std::index_sequence<I...>) {
    return {{{kFunctions[I].signature.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fastcall_entry<I>)),
              METH_FASTCALL | METH_KEYWORDS, kFunctions[I].doc}...,
             {nullptr, nullptr, 0, nullptr}}};
}

// Not constexpr-qualified as a whole: CPython writes nothing here, but wants a mutable pointer.
std::array<PyMethodDef, kFunctionCount + 1> methods = make_methods(std::make_index_sequence<kFunctionCount>{});

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "bitrove",
    "",        // empty documentation string
    0,         // no per-module state; 0 (not -1) so that a sub-interpreter runs PyInit and is refused
    nullptr,   // functions are added one by one, in table order
    nullptr, nullptr, nullptr, nullptr,
};

PyObject* the_module = nullptr;
PyInterpreterState* owner = nullptr;

PyObject* create_module() {
    PyObject* module = PyModule_Create(&module_definition);
    PyObject* name = module ? PyModule_GetNameObject(module) : nullptr;
    if (name == nullptr) {
        Py_XDECREF(module);
        return nullptr;
    }
    for (std::size_t i = 0; i < kFunctionCount; ++i) {
        PyObject* function = PyCFunction_NewEx(&methods[i], module, name);
        if (function == nullptr || PyModule_AddObject(module, methods[i].ml_name, function) < 0) {
            Py_XDECREF(function);
            Py_DECREF(name);
            Py_DECREF(module);
            return nullptr;
        }
    }
    Py_DECREF(name);
    return module;
}

}  // namespace

}  // namespace bitrove::py

// One module object per process, made once: a second initialisation in the same
// interpreter returns it, one in another interpreter is refused.
PyMODINIT_FUNC PyInit_bitrove(void) {
    using namespace bitrove::py;
    PyInterpreterState* interpreter = PyInterpreterState_Get();
    if (the_module != nullptr) {
        if (interpreter != owner) {
            PyErr_SetString(PyExc_ImportError, "bitrove cannot be loaded in more than one interpreter per process");
            return nullptr;
        }
        Py_INCREF(the_module);
        return the_module;
    }
    if (!init_parameter_names() || !bitrove::recipe::init_recipe_keys() || !init_internal_fault()) return nullptr;
    PyObject* module = create_module();
    if (module == nullptr) return nullptr;
    the_module = module;
    owner = interpreter;
    Py_INCREF(the_module);  // kept for the life of the process
    return module;
}
