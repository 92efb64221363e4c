// split_ccsds: the positions and lengths of the complete CCSDS packets of a recorded stream,
// found without the interpreter lock.
#include <cstdint>

#include "core/layout/ccsds_split.hpp"
#include "xtce/arguments.hpp"
#include "xtce/column.hpp"
#include "xtce/parts.hpp"

namespace bitrove::xtce {

namespace {

// Two growing arrays of unsigned 64-bit integers in PyMem_RawMalloc'd memory, which may be
// grown without the interpreter lock.
struct PacketList {
    std::uint64_t* offsets = nullptr;
    std::uint64_t* lengths = nullptr;
    std::size_t count = 0;
    std::size_t room = 0;
    bool failed = false;

    // Appends one packet, growing both arrays; on a failed allocation sets `failed` and drops the rest.
    void add(std::size_t offset, std::size_t length) noexcept {
        if (failed) return;
        if (count == room) {
            const std::size_t grown = room ? room * 2 : 1024;
            auto* more_offsets = static_cast<std::uint64_t*>(PyMem_RawRealloc(offsets, grown * 8));
            if (more_offsets != nullptr) offsets = more_offsets;
            auto* more_lengths = more_offsets ? static_cast<std::uint64_t*>(PyMem_RawRealloc(lengths, grown * 8)) : nullptr;
            if (more_lengths != nullptr) lengths = more_lengths;
            if (more_offsets == nullptr || more_lengths == nullptr) {
                failed = true;
                return;
            }
            room = grown;
        }
        offsets[count] = offset;
        lengths[count] = length;
        ++count;
    }
};

// split_ccsds(data, prefix_bytes=0) -> (offsets, lengths, end).
PyObject* split_ccsds(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const parameters[] = {"data", "prefix_bytes"};
    PyObject* values[2] = {};
    if (!parse_arguments("split_ccsds", parameters, 2, 1, args, nargs, kwnames, values)) return nullptr;
    std::size_t prefix = 0;
    if (values[1] != nullptr) {
        if (!PyLong_Check(values[1]) || PyBool_Check(values[1])) {
            PyErr_Format(PyExc_TypeError, "prefix_bytes must be an int, not %s", Py_TYPE(values[1])->tp_name);
            return nullptr;
        }
        const Py_ssize_t value = PyLong_AsSsize_t(values[1]);
        if (value == -1 && PyErr_Occurred()) return nullptr;
        if (value < 0) {
            PyErr_Format(PyExc_ValueError, "prefix_bytes must not be negative, got %zd", value);
            return nullptr;
        }
        prefix = static_cast<std::size_t>(value);
    }
    Py_buffer data;
    if (PyObject_GetBuffer(values[0], &data, PyBUF_SIMPLE) < 0) return nullptr;
    PacketList found;
    std::size_t end;
    Py_BEGIN_ALLOW_THREADS
    end = layout::scan_ccsds(static_cast<const std::uint8_t*>(data.buf), static_cast<std::size_t>(data.len), prefix,
                             [&found](std::size_t offset, std::size_t length) { found.add(offset, length); });
    Py_END_ALLOW_THREADS
    PyBuffer_Release(&data);
    if (found.failed) {
        PyMem_RawFree(found.offsets);
        PyMem_RawFree(found.lengths);
        return PyErr_NoMemory();
    }
    PyObject* offsets = adopt_column(layout::ItemType::UInt64, found.count, found.offsets);
    if (offsets == nullptr) {
        PyMem_RawFree(found.lengths);
        return nullptr;
    }
    PyObject* lengths = adopt_column(layout::ItemType::UInt64, found.count, found.lengths);
    if (lengths == nullptr) {
        Py_DECREF(offsets);
        return nullptr;
    }
    PyObject* result = Py_BuildValue("(NNn)", offsets, lengths, static_cast<Py_ssize_t>(end));
    return result;
}

PyMethodDef stream_functions[] = {
    {"split_ccsds", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(split_ccsds)),
     METH_FASTCALL | METH_KEYWORDS,
     "split_ccsds(data, prefix_bytes=0)\n--\n\n"
     "The complete CCSDS space packets of a stream in which each packet follows a prefix of\n"
     "`prefix_bytes` bytes: (offsets, lengths, end). offsets and lengths are Columns ('Q')\n"
     "of each packet's primary header position and byte length (6 + packet data length + 1);\n"
     "end is where the first incomplete packet (its prefix) starts, len(data) when none is."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int add_stream_functions(PyObject* module) { return PyModule_AddFunctions(module, stream_functions); }

}  // namespace bitrove::xtce
