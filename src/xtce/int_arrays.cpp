// Offsets and lengths: any sequence of ints, or any buffer of integers (a Column, an array,
// a NumPy integer array), as one array of unsigned 64-bit integers.
#include <cstdint>
#include <cstring>

#include "xtce/layout_object.hpp"

namespace bitrove::xtce {

namespace {

// The native integer item format of a buffer ("q", "=H", "<I" on a little-endian host...),
// as its size and signedness; false for anything else.
bool integer_format(const char* format, std::size_t* size, bool* is_signed) {
    // A null format means unsigned bytes in the buffer protocol, so such a buffer is read as 'B'.
    if (format == nullptr) format = "B";
    // One prefix for the host's own byte order is skipped, so "<I" becomes "I" on a little-endian
    // host. A prefix for the other order stays in place and fails the one-character test below,
    // because the items are loaded without swapping.
    if (*format == '@' || *format == '=' || (*format == '<' && PY_LITTLE_ENDIAN) || (*format == '>' && !PY_LITTLE_ENDIAN)) {
        ++format;
    }
    if (format[0] == '\0' || format[1] != '\0') return false;
    switch (format[0]) {
        case 'b': *size = 1; *is_signed = true; return true;
        case 'B': *size = 1; *is_signed = false; return true;
        case 'h': *size = 2; *is_signed = true; return true;
        case 'H': *size = 2; *is_signed = false; return true;
        case 'i': *size = sizeof(int); *is_signed = true; return true;
        case 'I': *size = sizeof(int); *is_signed = false; return true;
        case 'l': *size = sizeof(long); *is_signed = true; return true;
        case 'L': *size = sizeof(long); *is_signed = false; return true;
        case 'q': *size = 8; *is_signed = true; return true;
        case 'Q': *size = 8; *is_signed = false; return true;
        case 'n': *size = sizeof(Py_ssize_t); *is_signed = true; return true;
        case 'N': *size = sizeof(std::size_t); *is_signed = false; return true;
        default: return false;
    }
}

// The native integer of `size` bytes at `p`, sign-extended when `is_signed`; unsigned
// 64-bit values come back as their bit pattern.
std::int64_t load_integer(const std::uint8_t* p, std::size_t size, bool is_signed) {
    // The argument only selects the type to load; its value is not used. Copying with memcpy keeps
    // the read valid when an item is not aligned for its type.
    const auto load = [p]<class T>(T) {
        T value;
        std::memcpy(&value, p, sizeof value);
        return value;
    };
    // The type chosen here decides the extension to 64 bits: the byte 0xFF gives -1 when signed
    // and 255 when unsigned.
    switch (size) {
        case 1: return is_signed ? load(std::int8_t{}) : load(std::uint8_t{});
        case 2: return is_signed ? load(std::int16_t{}) : load(std::uint16_t{});
        case 4: return is_signed ? load(std::int32_t{}) : load(std::uint32_t{});
        default: return static_cast<std::int64_t>(load(std::uint64_t{}));
    }
}

// Takes over `out` and frees it, so the caller can return this result directly.
[[gnu::cold]] std::uint64_t* negative(std::uint64_t* out, const char* what, std::size_t i, long long value) {
    PyMem_RawFree(out);
    PyErr_Format(PyExc_ValueError, "%s[%zu] is negative (%lld)", what, i, value);
    return nullptr;
}

// The integers of a one-dimensional buffer of a native integer type.
std::uint64_t* from_buffer(const Py_buffer& view, const char* what, std::size_t* count) {
    std::size_t size;
    bool is_signed;
    // The item size is compared as well because the letter alone can mislead: "=l" has 4-byte
    // items, so it is refused where the native long has 8.
    if (view.ndim != 1 || !integer_format(view.format, &size, &is_signed) || static_cast<std::size_t>(view.itemsize) != size) {
        PyErr_Format(PyExc_TypeError, "%s must hold integers: got a buffer of format '%s'", what,
                     view.format != nullptr ? view.format : "B");
        return nullptr;
    }
    const std::size_t n = static_cast<std::size_t>(view.len) / size;
    // An empty buffer still asks for one byte, so that nullptr is left to mean failure.
    auto* out = static_cast<std::uint64_t*>(PyMem_RawMalloc(n ? n * 8 : 1));
    if (out == nullptr) {
        PyErr_NoMemory();
        return nullptr;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(view.buf);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t value = load_integer(bytes + i * size, size, is_signed);
        // The sign is tested for signed formats only. An unsigned 2^64 - 1 arrives here as -1 and
        // the cast below restores it.
        if (is_signed && value < 0) return negative(out, what, i, value);
        out[i] = static_cast<std::uint64_t>(value);
    }
    *count = n;
    return out;
}

// The ints of a sequence (bools refused), each from 0 to 2^63 - 1.
std::uint64_t* from_sequence(PyObject* object, const char* what, std::size_t* count) {
    PyObject* items = PySequence_Fast(object, "");
    if (items == nullptr) {
        PyErr_Format(PyExc_TypeError, "%s must be a sequence or buffer of ints, not %s", what, Py_TYPE(object)->tp_name);
        return nullptr;
    }
    const auto n = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(items));
    auto* out = static_cast<std::uint64_t*>(PyMem_RawMalloc(n ? n * 8 : 1));
    if (out == nullptr) {
        Py_DECREF(items);
        PyErr_NoMemory();
        return nullptr;
    }
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(items, static_cast<Py_ssize_t>(i));
        // A bool passes PyLong_Check because it is a subclass of int, so it needs its own test.
        if (!PyLong_Check(item) || PyBool_Check(item)) {
            PyErr_Format(PyExc_TypeError, "%s[%zu] must be an int, not %s", what, i, Py_TYPE(item)->tp_name);
        } else {
            int overflow = 0;
            const long long value = PyLong_AsLongLongAndOverflow(item, &overflow);
            // Overflow is reported through the flag and not as an exception: 2^63 sets it to 1,
            // and an int below -2^63 sets it to -1, which ends in the "negative" message.
            if (overflow == 0 && value >= 0) {
                out[i] = static_cast<std::uint64_t>(value);
                continue;
            }
            if (!PyErr_Occurred()) {
                if (overflow > 0) {
                    PyErr_Format(PyExc_ValueError, "%s[%zu] is out of range (%R)", what, i, item);
                } else {
                    PyErr_Format(PyExc_ValueError, "%s[%zu] is negative (%R)", what, i, item);
                }
            }
        }
        // Only a refused item gets here, since a good one continues the loop. `items` is released
        // after the message is formatted, because `item` is borrowed from it.
        Py_DECREF(items);
        PyMem_RawFree(out);
        return nullptr;
    }
    Py_DECREF(items);
    *count = n;
    return out;
}

}  // namespace

// The caller owns the array and must release it with PyMem_RawFree, the counterpart of its
// allocation. `*count` is written on success only; nullptr means a Python error is set.
std::uint64_t* u64_array(PyObject* object, const char* what, std::size_t* count) {
    // bytes and bytearray objects go through the sequence path, where each byte is an int:
    // b"\x01\x02" gives 1 and 2.
    if (PyObject_CheckBuffer(object) && !PyBytes_Check(object) && !PyByteArray_Check(object)) {
        Py_buffer view;
        // No strides are requested, so an exporter has to supply contiguous items or fail, and
        // from_buffer can step by the item size alone.
        if (PyObject_GetBuffer(object, &view, PyBUF_FORMAT | PyBUF_ND) < 0) return nullptr;
        std::uint64_t* out = from_buffer(view, what, count);
        PyBuffer_Release(&view);
        return out;
    }
    return from_sequence(object, what, count);
}

}  // namespace bitrove::xtce
