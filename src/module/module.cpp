// The module definition: the function table (one row per function, in registration
// order), the fast-call entries generated from it, the two recipe entries and
// PyInit_bitrove.
#include <array>
#include <utility>

#include "core/bcd/decode.hpp"
#include "core/bcd/encode.hpp"
#include "core/ieee754/decode.hpp"
#include "core/ieee754/encode.hpp"
#include "core/integer/decode.hpp"
#include "core/integer/encode.hpp"
#include "module/adapters.hpp"
#include "module/arguments.hpp"
#include "module/errors.hpp"
#include "module/packet_builder.hpp"
#include "module/packet_reader.hpp"
#include "module/recipe_item.hpp"
#include "module/stack_guard.hpp"

namespace bitrove::py {

namespace {

// The recipe functions take part in the interpreter's recursion accounting and check the C
// stack left: a conversion's Python code may call them again, and each nesting costs C stack
// that the interpreter does not see. Either limit fails the call with RecursionError before
// it starts.
PyObject* pack_parameters_entry(const Arg* args) {
    // Checked first, while nothing is owned, so a refusal can simply return. Errors raised before
    // build_packet runs skip wrap_recipe_failure and reach the caller with their own type.
    if (!enough_stack_for("pack_parameters")) return nullptr;
    PyObject* items = sequence_items(args[0].object);
    if (items == nullptr) return nullptr;
    // A nonzero result means that RecursionError is set and the depth was not taken, so this path
    // must release the items but must not call Py_LeaveRecursiveCall. The text is appended to the
    // interpreter's message, hence its leading space.
    if (Py_EnterRecursiveCall(" in pack_parameters")) {
        Py_DECREF(items);
        return nullptr;
    }
    PyObject* packet = encoder::build_packet(items);
    // Runs before the result is looked at, so the depth is given back on success and on failure
    // alike.
    Py_LeaveRecursiveCall();
    Py_DECREF(items);
    // Only failures of the packet building itself become the recipe ValueError. A RecursionError
    // from a nested call that comes out of build_packet is wrapped here too, as "RecursionError:
    // ...", because it is an Exception.
    return packet != nullptr ? packet : wrap_recipe_failure();
}

// Follows the same order as pack_parameters_entry: stack check, private copy of the items,
// recursion count, work, release, wrap. The slots follow the table row: packet bytes, bit offset,
// recipe.
PyObject* unpack_parameters_entry(const Arg* args) {
    if (!enough_stack_for("unpack_parameters")) return nullptr;
    PyObject* items = sequence_items(args[2].object);
    if (items == nullptr) return nullptr;
    if (Py_EnterRecursiveCall(" in unpack_parameters")) {
        Py_DECREF(items);
        return nullptr;
    }
    // The span points into the caller's bytes object without copying; the caller holds its
    // arguments for the whole call, which keeps the data alive.
    PyObject* result = decoder::process_recipe(decoder::ByteSpan(args[0].bytes.data, args[0].bytes.size), args[1].u64,
                                               items);
    Py_LeaveRecursiveCall();
    Py_DECREF(items);
    return result != nullptr ? result : wrap_recipe_failure();
}

// One row of the table. The signature drives binding and conversion, and the entry reads the
// converted values, so the kinds in the one must suit the other; a static_assert below checks this
// for all rows.
struct Function {
    Signature signature;
    // CPython splits this string at the marker: "decode_utf8(bytes)\n--\n\n" gives
    // __text_signature__ "(bytes)" and leaves no text for __doc__. The string must start with the
    // function's own name for that to work.
    const char* doc;  // the text signature, then "\n--\n\n"
    Adapter entry;    // the routine behind the function, with its adapter
};

using N = ParamName;
using K = Kind;
using R = RefusedFormat;
using T = TextEncoding;

// Joins adjacent string literals, so the argument must itself be a literal.
#define BITROVE_DOC(sig) sig "\n--\n\n"

// Row for a function of one required argument. Of the two numbers, the first counts the parameters
// and the second those that must be given; the empty braces fill the unused places of the
// parameter array.
constexpr Function unary(const char* name, const char* doc, N param, K kind, Adapter entry) {
    return {{name, 1, 1, {{param, kind}, {}, {}}}, doc, entry};
}
// Row for value and bits, both required. Bits is converted as an unsigned 32-bit number here, so
// whether a width suits the routine is left to the routine.
constexpr Function binary(const char* name, const char* doc, K value_kind, Adapter entry) {
    return {{name, 2, 2, {{N::Value, value_kind}, {N::Bits, K::U32}, {}}}, doc, entry};
}
// Row for value, bits and signed, where 3 parameters against 2 required make signed optional,
// matching signed=False in the text signature.
constexpr Function bcd(const char* name, const char* doc, K value_kind, Adapter entry) {
    return {{name, 3, 2, {{N::Value, value_kind}, {N::Bits, K::U32}, {N::Signed, K::Bool}}}, doc, entry};
}

// A row's index ties together its converters, its fastcall_entry and its method definition, and
// row order is the order in which functions join the module. Refused formats still have a real
// argument kind, so a wrong argument fails in conversion before NotImplementedError can be raised.
// Parameter names appear both in the text signature and as ParamName values, and have to be
// changed together.
constexpr Function kFunctions[] = {
    {{"unpack_parameters", 3, 3, {{N::PacketBytes, K::Bytes}, {N::OffsetBits, K::U64}, {N::Recipe, K::Recipe}}},
     BITROVE_DOC("unpack_parameters(packet_bytes, offset_bits, recipe)"), own_entry(unpack_parameters_entry)},
    unary("pack_parameters", BITROVE_DOC("pack_parameters(recipe)"), N::Recipe, K::Recipe, own_entry(pack_parameters_entry)),
    binary("decode_ones_complement", BITROVE_DOC("decode_ones_complement(value, bits)"), K::U64, integer_result<decoder::decode_ones_complement>),
    binary("decode_twos_complement", BITROVE_DOC("decode_twos_complement(value, bits)"), K::U64, integer_result<decoder::decode_twos_complement>),
    binary("decode_sign_magnitude", BITROVE_DOC("decode_sign_magnitude(value, bits)"), K::U64, integer_result<decoder::decode_sign_magnitude>),
    bcd("decode_unpacked_bcd", BITROVE_DOC("decode_unpacked_bcd(value, bits, signed=False)"), K::U64, integer_result<decoder::decode_unpacked_bcd>),
    bcd("decode_packed_bcd", BITROVE_DOC("decode_packed_bcd(value, bits, signed=False)"), K::U64, integer_result<decoder::decode_packed_bcd>),
    unary("decode_ieee754_f16", BITROVE_DOC("decode_ieee754_f16(value)"), N::Value, K::U64, float_result<decoder::decode_ieee754_f16>),
    unary("decode_ieee754_f32", BITROVE_DOC("decode_ieee754_f32(value)"), N::Value, K::U64, float_result<decoder::decode_ieee754_f32>),
    unary("decode_ieee754_f64", BITROVE_DOC("decode_ieee754_f64(value)"), N::Value, K::U64, float_result<decoder::decode_ieee754_f64>),
    unary("decode_ieee754_f128", BITROVE_DOC("decode_ieee754_f128(value)"), N::Value, K::U128, float_result<decoder::decode_ieee754_f128>),
    unary("decode_ieee754_1985_f32", BITROVE_DOC("decode_ieee754_1985_f32(_value)"), N::UnderscoreValue, K::U64, refused_decoding<R::Ieee754_1985_F32>),
    unary("decode_ieee754_1985_f64", BITROVE_DOC("decode_ieee754_1985_f64(_value)"), N::UnderscoreValue, K::U64, refused_decoding<R::Ieee754_1985_F64>),
    unary("decode_ieee754_1985_f80", BITROVE_DOC("decode_ieee754_1985_f80(_value)"), N::UnderscoreValue, K::U64, refused_decoding<R::Ieee754_1985_F80>),
    unary("decode_mil_std_1750a_f32", BITROVE_DOC("decode_mil_std_1750a_f32(_value)"), N::UnderscoreValue, K::U64, refused_decoding<R::MilStd1750a_F32>),
    unary("decode_mil_std_1750a_f48", BITROVE_DOC("decode_mil_std_1750a_f48(_value)"), N::UnderscoreValue, K::U64, refused_decoding<R::MilStd1750a_F48>),
    unary("decode_dec_f32", BITROVE_DOC("decode_dec_f32(_value)"), N::UnderscoreValue, K::U64, refused_decoding<R::Dec_F32>),
    unary("decode_dec_f64", BITROVE_DOC("decode_dec_f64(_value)"), N::UnderscoreValue, K::U64, refused_decoding<R::Dec_F64>),
    unary("decode_ibm_f32", BITROVE_DOC("decode_ibm_f32(_value)"), N::UnderscoreValue, K::U64, refused_decoding<R::Ibm_F32>),
    unary("decode_ibm_f64", BITROVE_DOC("decode_ibm_f64(_value)"), N::UnderscoreValue, K::U64, refused_decoding<R::Ibm_F64>),
    unary("decode_ti_f32", BITROVE_DOC("decode_ti_f32(_value)"), N::UnderscoreValue, K::U64, refused_decoding<R::Ti_F32>),
    unary("decode_ti_f40", BITROVE_DOC("decode_ti_f40(_value)"), N::UnderscoreValue, K::U64, refused_decoding<R::Ti_F40>),
    unary("decode_us_ascii", BITROVE_DOC("decode_us_ascii(bytes)"), N::Bytes, K::Bytes, decoded_text<T::UsAscii>),
    unary("decode_iso_8859_1", BITROVE_DOC("decode_iso_8859_1(bytes)"), N::Bytes, K::Bytes, decoded_text<T::Iso8859_1>),
    unary("decode_windows_1252", BITROVE_DOC("decode_windows_1252(bytes)"), N::Bytes, K::Bytes, decoded_text<T::Windows1252>),
    unary("decode_utf8", BITROVE_DOC("decode_utf8(bytes)"), N::Bytes, K::Bytes, decoded_text<T::Utf8>),
    unary("decode_utf16", BITROVE_DOC("decode_utf16(bytes)"), N::Bytes, K::Bytes, decoded_text<T::Utf16>),
    unary("decode_utf16le", BITROVE_DOC("decode_utf16le(bytes)"), N::Bytes, K::Bytes, decoded_text<T::Utf16Le>),
    unary("decode_utf16be", BITROVE_DOC("decode_utf16be(bytes)"), N::Bytes, K::Bytes, decoded_text<T::Utf16Be>),
    unary("decode_utf32", BITROVE_DOC("decode_utf32(bytes)"), N::Bytes, K::Bytes, decoded_text<T::Utf32>),
    unary("decode_utf32le", BITROVE_DOC("decode_utf32le(bytes)"), N::Bytes, K::Bytes, decoded_text<T::Utf32Le>),
    unary("decode_utf32be", BITROVE_DOC("decode_utf32be(bytes)"), N::Bytes, K::Bytes, decoded_text<T::Utf32Be>),
    binary("encode_ones_complement", BITROVE_DOC("encode_ones_complement(value, bits)"), K::I64, pattern_result<encoder::encode_ones_complement>),
    binary("encode_twos_complement", BITROVE_DOC("encode_twos_complement(value, bits)"), K::I64, pattern_result<encoder::encode_twos_complement>),
    binary("encode_sign_magnitude", BITROVE_DOC("encode_sign_magnitude(value, bits)"), K::I64, pattern_result<encoder::encode_sign_magnitude>),
    bcd("encode_unpacked_bcd", BITROVE_DOC("encode_unpacked_bcd(value, bits, signed=False)"), K::I64, pattern_result<encoder::encode_unpacked_bcd>),
    bcd("encode_packed_bcd", BITROVE_DOC("encode_packed_bcd(value, bits, signed=False)"), K::I64, pattern_result<encoder::encode_packed_bcd>),
    unary("encode_ieee754_f16", BITROVE_DOC("encode_ieee754_f16(value)"), N::Value, K::F32, pattern_result<encoder::encode_ieee754_f16>),
    unary("encode_ieee754_f32", BITROVE_DOC("encode_ieee754_f32(value)"), N::Value, K::F32, pattern_result<encoder::encode_ieee754_f32>),
    unary("encode_ieee754_f64", BITROVE_DOC("encode_ieee754_f64(value)"), N::Value, K::F64, pattern_result<encoder::encode_ieee754_f64>),
    unary("encode_ieee754_f128", BITROVE_DOC("encode_ieee754_f128(_value)"), N::UnderscoreValue, K::F64, pattern_result<encoder::encode_ieee754_f128>),
    unary("encode_ieee754_1985_f32", BITROVE_DOC("encode_ieee754_1985_f32(_value)"), N::UnderscoreValue, K::F32, refused_encoding<R::Ieee754_1985_F32>),
    unary("encode_ieee754_1985_f64", BITROVE_DOC("encode_ieee754_1985_f64(_value)"), N::UnderscoreValue, K::F64, refused_encoding<R::Ieee754_1985_F64>),
    unary("encode_ieee754_1985_f80", BITROVE_DOC("encode_ieee754_1985_f80(_value)"), N::UnderscoreValue, K::F64, refused_encoding<R::Ieee754_1985_F80>),
    unary("encode_mil_std_1750a_f32", BITROVE_DOC("encode_mil_std_1750a_f32(_value)"), N::UnderscoreValue, K::F32, refused_encoding<R::MilStd1750a_F32>),
    unary("encode_mil_std_1750a_f48", BITROVE_DOC("encode_mil_std_1750a_f48(_value)"), N::UnderscoreValue, K::F64, refused_encoding<R::MilStd1750a_F48>),
    unary("encode_dec_f32", BITROVE_DOC("encode_dec_f32(_value)"), N::UnderscoreValue, K::F32, refused_encoding<R::Dec_F32>),
    unary("encode_dec_f64", BITROVE_DOC("encode_dec_f64(_value)"), N::UnderscoreValue, K::F64, refused_encoding<R::Dec_F64>),
    unary("encode_ibm_f32", BITROVE_DOC("encode_ibm_f32(_value)"), N::UnderscoreValue, K::F32, refused_encoding<R::Ibm_F32>),
    unary("encode_ibm_f64", BITROVE_DOC("encode_ibm_f64(_value)"), N::UnderscoreValue, K::F64, refused_encoding<R::Ibm_F64>),
    unary("encode_ti_f32", BITROVE_DOC("encode_ti_f32(_value)"), N::UnderscoreValue, K::F32, refused_encoding<R::Ti_F32>),
    unary("encode_ti_f40", BITROVE_DOC("encode_ti_f40(_value)"), N::UnderscoreValue, K::F64, refused_encoding<R::Ti_F40>),
    unary("encode_us_ascii", BITROVE_DOC("encode_us_ascii(text)"), N::Text, K::Str, encoded_text<T::UsAscii>),
    unary("encode_iso_8859_1", BITROVE_DOC("encode_iso_8859_1(text)"), N::Text, K::Str, encoded_text<T::Iso8859_1>),
    unary("encode_windows_1252", BITROVE_DOC("encode_windows_1252(text)"), N::Text, K::Str, encoded_text<T::Windows1252>),
    unary("encode_utf8", BITROVE_DOC("encode_utf8(text)"), N::Text, K::Str, encoded_text<T::Utf8>),
    unary("encode_utf16", BITROVE_DOC("encode_utf16(text)"), N::Text, K::StrObject, encoded_str<T::Utf16>),
    unary("encode_utf16le", BITROVE_DOC("encode_utf16le(text)"), N::Text, K::StrObject, encoded_str<T::Utf16Le>),
    unary("encode_utf16be", BITROVE_DOC("encode_utf16be(text)"), N::Text, K::StrObject, encoded_str<T::Utf16Be>),
    unary("encode_utf32", BITROVE_DOC("encode_utf32(text)"), N::Text, K::StrObject, encoded_str<T::Utf32>),
    unary("encode_utf32le", BITROVE_DOC("encode_utf32le(text)"), N::Text, K::StrObject, encoded_str<T::Utf32Le>),
    unary("encode_utf32be", BITROVE_DOC("encode_utf32be(text)"), N::Text, K::StrObject, encoded_str<T::Utf32Be>),
};

#undef BITROVE_DOC

constexpr std::size_t kFunctionCount = std::size(kFunctions);
// Adding or dropping a row stops the build until this number is changed too, so the set of
// functions cannot change unnoticed.
static_assert(kFunctionCount == 62);

// Every row converts its arguments to the types that its routine takes.
constexpr bool rows_convert_for_their_routines() {
    // Entries read members of Arg without asking which one was written, so a row whose kind
    // differs from what its routine takes would hand over the wrong member. Only the first count
    // parameters are compared, as the rest are empty filler.
    for (const Function& function : kFunctions) {
        if (!converts_for(function.entry, function.signature.params, function.signature.count)) return false;
    }
    return true;
}
// Evaluated while compiling: a mismatched row is a build error and costs nothing at run time.
static_assert(rows_convert_for_their_routines());

// Converts the parameters of function I left to right, stopping at the first failure;
// false with its error set.
template <std::size_t I, std::size_t... P>
bool convert_parameters(PyObject* const* slots, Arg* out, std::index_sequence<P...>) {
    // The fold over && runs in parameter order and short-circuits: when both value and bits are
    // bad, only the error for value is raised. Each parameter is a template argument, so its
    // conversion is picked at compile time.
    return (convert_parameter<kFunctions[I].signature.params[P]>(slots[P], &out[P]) && ...);
}

// The fast-call entry of function I: parse and convert, then call the row's routine. A call
// with all its arguments by position takes them as they are: no keyword machinery, and each
// conversion folded into this entry for its kind.
template <std::size_t I>
PyObject* fastcall_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    constexpr const Function& function = kFunctions[I];
    constexpr std::size_t count = function.signature.count;
    // Borrowed references straight from the caller's argument array; nothing is copied on the
    // common path.
    PyObject* const* slots = args;
    PyObject* bound[kMaxParams] = {nullptr, nullptr, nullptr};
    // nargs counts positional arguments only. decode_packed_bcd(5, 8) has nargs 2 against a count
    // of 3 and is bound by bind_arguments, as are calls with too many arguments or with keywords;
    // decode_packed_bcd(5, 8, False) skips it.
    if (kwnames != nullptr || nargs != static_cast<Py_ssize_t>(count)) {
        if (!bind_arguments(function.signature, args, nargs, kwnames, bound)) return nullptr;
        slots = bound;
    }
    // Zero-initialised, so slots past count hold no indeterminate values.
    Arg converted[kMaxParams] = {};
    // Nothing here owns a reference, so a failed conversion returns without cleanup. Text and
    // bytes are converted to views into the argument objects, which the caller keeps alive until
    // the entry returns.
    if (!convert_parameters<I>(slots, converted, std::make_index_sequence<count>{})) return nullptr;
    return function.entry.call(converted);
}

// Expands the row indexes into one method definition each, plus the null row with which CPython
// method tables end; create_module stops at kFunctionCount and does not add that row.
template <std::size_t... I>
constexpr std::array<PyMethodDef, sizeof...(I) + 1> make_methods(std::index_sequence<I...>) {
    // fastcall_entry takes four parameters while PyCFunction declares two, so the pointer is
    // stored under a different type. The flags tell CPython to call it in its real four-parameter
    // form and must stay in step with it. Going through void (*)() keeps compilers from warning
    // about the mismatched cast.
    return {{{kFunctions[I].signature.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fastcall_entry<I>)),
              METH_FASTCALL | METH_KEYWORDS, kFunctions[I].doc}...,
             {nullptr, nullptr, 0, nullptr}}};
}

// Not constexpr-qualified as a whole: CPython writes nothing here, but wants a mutable pointer.
std::array<PyMethodDef, kFunctionCount + 1> methods = make_methods(std::make_index_sequence<kFunctionCount>{});

// Without slots this is single-phase initialisation: PyInit_bitrove returns the finished module
// object rather than this definition.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "bitrove",
    "",        // empty documentation string
    0,         // no per-module state; 0 (not -1) so that a sub-interpreter runs PyInit and is refused
    nullptr,   // functions are added one by one, in table order
    nullptr, nullptr, nullptr, nullptr,
};

// Null until an initialisation has fully succeeded; from then on it holds its own reference to the
// module.
PyObject* the_module = nullptr;
// The interpreter that made the_module, set together with it and used only for comparison.
PyInterpreterState* owner = nullptr;

// Builds the module and adds one function object per table row. Returns a new reference, or
// nullptr with an exception set and the partly filled module released.
PyObject* create_module() {
    PyObject* module = PyModule_Create(&module_definition);
    PyObject* name = module ? PyModule_GetNameObject(module) : nullptr;
    // Covers both failures, since name is also null when the module could not be made; Py_XDECREF
    // accepts either case.
    if (name == nullptr) {
        Py_XDECREF(module);
        return nullptr;
    }
    for (std::size_t i = 0; i < kFunctionCount; ++i) {
        // The function object keeps a pointer to methods[i] rather than a copy, so the array must
        // have static storage. Module and name become the function's __self__ and __module__.
        PyObject* function = PyCFunction_NewEx(&methods[i], module, name);
        // PyModule_AddObject steals the reference only when it succeeds. After a failure the
        // function is still owned here, or is null if its creation failed, and Py_XDECREF handles
        // both.
        if (function == nullptr || PyModule_AddObject(module, methods[i].ml_name, function) < 0) {
            Py_XDECREF(function);
            Py_DECREF(name);
            Py_DECREF(module);
            return nullptr;
        }
    }
    // Each function holds its own reference to the name, so the local one can go.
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
    // Reached when the module is initialised again, for example after it was removed from
    // sys.modules and imported anew.
    if (the_module != nullptr) {
        if (interpreter != owner) {
            PyErr_SetString(PyExc_ImportError, "bitrove cannot be loaded in more than one interpreter per process");
            return nullptr;
        }
        // The importer receives a reference of its own, leaving the one held by the_module
        // untouched.
        Py_INCREF(the_module);
        return the_module;
    }
    // Both must succeed before any function can be called. On failure the_module is still null, so
    // a later import starts from the beginning.
    if (!init_parameter_names() || !bitrove::recipe::init_recipe_keys()) return nullptr;
    PyObject* module = create_module();
    if (module == nullptr) return nullptr;
    // Published only after create_module succeeded, so a failed attempt never leaves a partial
    // module to be returned by the next one.
    the_module = module;
    owner = interpreter;
    // Two references are needed: the one from create_module goes to the importer, and this one
    // belongs to the_module. Without it, dropping the module from sys.modules could leave
    // the_module dangling.
    Py_INCREF(the_module);  // kept for the life of the process
    return module;
}
