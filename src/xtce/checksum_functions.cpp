// crc() and checksum(): the error-detecting codes of packets, run over a bytes-like object
// without the interpreter lock for long inputs.
#include <cstdint>
#include <cstring>

#include "core/checksum/crc.hpp"
#include "core/checksum/digits.hpp"
#include "core/checksum/sums.hpp"
#include "xtce/arguments.hpp"
#include "xtce/parts.hpp"

namespace bitrove::xtce {

namespace {

using checksum::Crc;
using checksum::CrcParameters;
using checksum::CrcProblem;
using checksum::DigitKind;
using checksum::DigitProblem;
using checksum::SumKind;

// Inputs at least this long are run with the interpreter lock released.
constexpr Py_ssize_t kReleaseFrom = 4096;

// An unsigned 64-bit value from an int; false with TypeError or ValueError set.
bool unsigned_argument(const char* name, PyObject* object, std::uint64_t& out) {
    // bool is a subclass of int, so PyLong_Check alone would let True through as 1; the second
    // test turns it into a TypeError.
    if (!PyLong_Check(object) || PyBool_Check(object)) {
        PyErr_Format(PyExc_TypeError, "%s must be an int, not %s", name, Py_TYPE(object)->tp_name);
        return false;
    }
    out = PyLong_AsUnsignedLongLong(object);
    // All bits set is both the failure return and the genuine value 2**64-1, so only a pending
    // exception tells them apart. The OverflowError for a negative or oversized int is replaced by
    // a ValueError naming the argument.
    if (out == static_cast<std::uint64_t>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        PyErr_Format(PyExc_ValueError, "%s must be in 0..2**64-1, got %R", name, object);
        return false;
    }
    return true;
}

// A bool from True/False; false with TypeError set.
bool flag_argument(const char* name, PyObject* object, bool& out) {
    // A null object is an argument the caller left out: `out` keeps the default it already holds,
    // and that counts as success.
    if (object == nullptr) return true;
    if (!PyBool_Check(object)) {
        PyErr_Format(PyExc_TypeError, "%s must be a bool, not %s", name, Py_TYPE(object)->tp_name);
        return false;
    }
    // True and False are singletons, so once the type is checked, comparing identity is enough.
    out = object == Py_True;
    return true;
}

// crc(data, width, polynomial, initial=0, reflect_data=False, reflect_remainder=False, final_xor=0) -> int
PyObject* crc(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const parameters[] = {"data", "width", "polynomial", "initial", "reflect_data",
                                             "reflect_remainder", "final_xor"};
    // Starts all null, so that an optional argument left out can be told from one given. The first
    // three are required and are used below without a null test.
    PyObject* values[7] = {};
    if (!parse_arguments("crc", parameters, 7, 3, args, nargs, kwnames, values)) return nullptr;
    CrcParameters crc_parameters;
    std::uint64_t width = 0;
    // The chain stops at the first argument that fails, so the exception set by that helper is the
    // one the caller sees. Omitted integers skip their conversion and leave the defaults of
    // CrcParameters in place.
    if (!unsigned_argument("width", values[1], width) ||
        !unsigned_argument("polynomial", values[2], crc_parameters.polynomial) ||
        (values[3] != nullptr && !unsigned_argument("initial", values[3], crc_parameters.initial)) ||
        !flag_argument("reflect_data", values[4], crc_parameters.reflect_data) ||
        !flag_argument("reflect_remainder", values[5], crc_parameters.reflect_remainder) ||
        (values[6] != nullptr && !unsigned_argument("final_xor", values[6], crc_parameters.final_xor))) {
        return nullptr;
    }
    // Narrowing straight to unsigned could turn a huge width into a plausible one: 2**32 + 8 would
    // become 8. Anything above 64 is made 0, outside the accepted 1 to 64, while the 64-bit
    // `width` is kept for the error message.
    crc_parameters.width = width > 64 ? 0 : static_cast<unsigned>(width);
    switch (checksum::check(crc_parameters)) {
        case CrcProblem::none: break;
        case CrcProblem::bad_width:
            PyErr_Format(PyExc_ValueError, "CRC width must be 1 to 64 bits, got %llu",
                         static_cast<unsigned long long>(width));
            return nullptr;
        case CrcProblem::value_too_wide:
            PyErr_Format(PyExc_ValueError, "CRC polynomial, initial remainder and final XOR must fit %u bits",
                         crc_parameters.width);
            return nullptr;
    }
    // The buffer is taken only after the parameters have passed, so none of the returns above has
    // one to release.
    Py_buffer data;
    if (PyObject_GetBuffer(values[0], &data, PyBUF_SIMPLE) < 0) return nullptr;
    const Crc routine(crc_parameters);
    const auto* bytes = static_cast<const std::uint8_t*>(data.buf);
    const auto size = static_cast<std::size_t>(data.len);
    std::uint64_t result;
    // Between the two macros only plain locals and the exported memory are touched, never a Python
    // object. The held buffer view keeps that memory in place while other threads run.
    if (data.len >= kReleaseFrom) {
        Py_BEGIN_ALLOW_THREADS
        result = routine.compute(bytes, size);
        Py_END_ALLOW_THREADS
    } else {
        result = routine.compute(bytes, size);
    }
    // This has to come after the lock is taken back, because releasing a view drops a reference to
    // the exporting object.
    PyBuffer_Release(&data);
    return PyLong_FromUnsignedLongLong(result);
}

// One row of the table that turns a `kind` string into the core's sum.
struct SumName {
    const char* name;
    SumKind kind;
};

// The names checksum() accepts for sums and parities. Lookup compares whole strings, so the order
// of rows is free, but a name must not also stand in kDigitNames, whose match is taken first. The
// docstring of checksum() lists the same names.
constexpr SumName kSumNames[] = {
    {"fletcher4", SumKind::fletcher4}, {"fletcher8", SumKind::fletcher8},
    {"sum8", SumKind::sum8},           {"sum16", SumKind::sum16},         {"sum24", SumKind::sum24},
    {"sum32", SumKind::sum32},         {"fletcher16", SumKind::fletcher16}, {"fletcher32", SumKind::fletcher32},
    {"adler32", SumKind::adler32},     {"unix_sum", SumKind::unix_sum},   {"parity_even", SumKind::parity_even},
    {"parity_odd", SumKind::parity_odd},
};

// One row of the check digit table; the name is also what the error message in check_digit_of
// shows.
struct DigitName {
    const char* name;
    DigitKind kind;
};

// Kept apart from kSumNames because these kinds read the input as decimal digits and can reject
// it, which takes a different call and result type.
constexpr DigitName kDigitNames[] = {
    {"luhn", DigitKind::luhn}, {"verhoeff", DigitKind::verhoeff}, {"damm", DigitKind::damm}};

// The check digit of the ASCII decimal digits in `object`; ValueError naming a byte that is not one.
PyObject* check_digit_of(PyObject* object, const DigitName& kind) {
    Py_buffer data;
    if (PyObject_GetBuffer(object, &data, PyBUF_SIMPLE) < 0) return nullptr;
    const auto* bytes = static_cast<const std::uint8_t*>(data.buf);
    const checksum::CheckDigit result = checksum::check_digit(kind.kind, bytes, static_cast<std::size_t>(data.len));
    // The offending byte is copied out before the release, after which the memory may no longer be
    // read. `result.at` is used as an index only when a problem was reported, so empty input
    // without one reads nothing.
    const unsigned bad = result.problem == DigitProblem::none ? 0u : bytes[result.at];
    PyBuffer_Release(&data);
    switch (result.problem) {
        case DigitProblem::none: break;
        // For luhn over b"12a" the message says that byte 2 is 0x61: the position counts from
        // zero.
        case DigitProblem::not_a_digit:
            PyErr_Format(PyExc_ValueError, "%s covers decimal digits, but byte %zu is 0x%02x", kind.name,
                         result.at, bad);
            return nullptr;
    }
    return PyLong_FromUnsignedLong(result.digit);
}

// checksum(data, kind) -> int
PyObject* checksum_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const parameters[] = {"data", "kind"};
    PyObject* values[2] = {};
    if (!parse_arguments("checksum", parameters, 2, 2, args, nargs, kwnames, values)) return nullptr;
    if (!PyUnicode_Check(values[1])) {
        PyErr_Format(PyExc_TypeError, "kind must be a str, not %s", Py_TYPE(values[1])->tp_name);
        return nullptr;
    }
    // The UTF-8 text is cached inside the str object, so it must not be freed and lives as long as
    // the argument. Null means the string cannot be encoded, with the exception already set.
    const char* name = PyUnicode_AsUTF8(values[1]);
    if (name == nullptr) return nullptr;
    const SumName* found = nullptr;
    for (const SumName& row : kSumNames) {
        if (std::strcmp(row.name, name) == 0) found = &row;
    }
    const DigitName* digits = nullptr;
    for (const DigitName& row : kDigitNames) {
        if (std::strcmp(row.name, name) == 0) digits = &row;
    }
    // Check digits leave before the test for an unknown kind, because a name such as "luhn" has no
    // row in kSumNames and leaves `found` null.
    if (digits != nullptr) return check_digit_of(values[0], *digits);
    if (found == nullptr) {
        PyErr_Format(PyExc_ValueError, "unknown checksum kind %R", values[1]);
        return nullptr;
    }
    Py_buffer data;
    if (PyObject_GetBuffer(values[0], &data, PyBUF_SIMPLE) < 0) return nullptr;
    const auto* bytes = static_cast<const std::uint8_t*>(data.buf);
    const auto size = static_cast<std::size_t>(data.len);
    std::uint64_t result;
    // Uses the same threshold as crc(). `found` points into a constant table, so it can be read
    // without the lock.
    if (data.len >= kReleaseFrom) {
        Py_BEGIN_ALLOW_THREADS
        result = checksum::sum(found->kind, bytes, size);
        Py_END_ALLOW_THREADS
    } else {
        result = checksum::sum(found->kind, bytes, size);
    }
    PyBuffer_Release(&data);
    return PyLong_FromUnsignedLongLong(result);
}

// The casts go through void (*)() because these functions take four parameters, unlike a plain
// PyCFunction; the METH flags tell the interpreter the real signature. The text before "--"
// becomes the signature that inspect shows. The table must outlive the module's functions, and the
// null row ends it.
PyMethodDef checksum_functions[] = {
    {"crc", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(crc)), METH_FASTCALL | METH_KEYWORDS,
     "crc(data, width, polynomial, initial=0, reflect_data=False, reflect_remainder=False, final_xor=0)\n--\n\n"
     "The CRC of the bytes of `data`: `width` bits (1 to 64), `polynomial` without its top term,\n"
     "`initial` remainder, data bytes entering least significant bit first when reflect_data,\n"
     "the remainder bit-reversed when reflect_remainder, then XORed with final_xor."},
    {"checksum", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(checksum_function)),
     METH_FASTCALL | METH_KEYWORDS,
     "checksum(data, kind)\n--\n\n"
     "The checksum of the bytes of `data`: kind is sum8, sum16, sum24, sum32 (bytes added modulo 2**n),\n"
     "fletcher4, fletcher8 (2- and 4-bit pieces, most significant first), fletcher16, fletcher32\n"
     "(big-endian 16-bit words), adler32, unix_sum (BSD sum), parity_even or parity_odd (one bit), or\n"
     "luhn, verhoeff, damm: the check digit (0 to 9) of ASCII decimal digits, ValueError for any other byte."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Returns 0, or -1 with an error set.
int add_checksum_functions(PyObject* module) { return PyModule_AddFunctions(module, checksum_functions); }

}  // namespace bitrove::xtce
