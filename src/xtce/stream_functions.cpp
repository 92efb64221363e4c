// split_ccsds: the positions and lengths of the complete CCSDS packets of a recorded stream,
// found without the interpreter lock.
#include <cstdint>
#include <memory>
#include <new>

#include "core/layout/ccsds_split.hpp"
#include "core/layout/sequence_tally.hpp"
#include "xtce/arguments.hpp"
#include "xtce/column.hpp"
#include "xtce/parts.hpp"

namespace bitrove::xtce {

namespace {

// Two growing arrays of unsigned 64-bit integers in PyMem_RawMalloc'd memory, which may be
// grown without the interpreter lock.
struct PacketList {
    // There is no destructor, so both arrays are owned by hand: split_ccsds must free them or pass
    // them on.
    std::uint64_t* offsets = nullptr;
    std::uint64_t* lengths = nullptr;
    std::size_t count = 0;
    std::size_t room = 0;
    bool failed = false;

    // Appends one packet, growing both arrays; on a failed allocation sets `failed` and drops the rest.
    void add(std::size_t offset, std::size_t length) noexcept {
        if (failed) return;
        if (count == room) {
            // The first packet makes room for 1024 entries, 8192 bytes per array, and the 1025th
            // doubles that to 2048, so the copying stays cheap per packet on average.
            const std::size_t grown = room ? room * 2 : 1024;
            auto* more_offsets = static_cast<std::uint64_t*>(PyMem_RawRealloc(offsets, grown * 8));
            // A successful realloc may have freed the old block, so the new pointer is stored at
            // once, even if growing the other array then fails; both pointers stay valid to free.
            if (more_offsets != nullptr) offsets = more_offsets;
            auto* more_lengths = more_offsets ? static_cast<std::uint64_t*>(PyMem_RawRealloc(lengths, grown * 8)) : nullptr;
            if (more_lengths != nullptr) lengths = more_lengths;
            if (more_offsets == nullptr || more_lengths == nullptr) {
                failed = true;
                return;
            }
            // Raised only once both arrays have grown, so the two writes below are in bounds for
            // both.
            room = grown;
        }
        offsets[count] = offset;
        lengths[count] = length;
        ++count;
    }
};

// The tally's APIDs, in increasing order, as a tuple of (APID, packets, breaks, skipped, first
// count, last count) tuples; nullptr with an error set.
PyObject* tally_tuple(const layout::SequenceTally& tally) {
    // seen_count must equal the number of set marks, because the loop fills one slot per mark and
    // an unfilled slot would stay null.
    PyObject* out = PyTuple_New(static_cast<Py_ssize_t>(tally.seen_count));  // the tally is settled
    if (out == nullptr) return nullptr;
    Py_ssize_t at = 0;
    for (std::size_t apid = 0; apid < layout::kApidCount; ++apid) {
        if (!tally.marks[apid]) continue;
        const layout::SequenceTally::Entry& e = tally.entries[apid];
        // The casts match the format's units n, K and I, because variadic arguments are not
        // converted to the width that Py_BuildValue reads.
        PyObject* item = Py_BuildValue("(nKKKII)", static_cast<Py_ssize_t>(apid), static_cast<unsigned long long>(e.packets),
                                       static_cast<unsigned long long>(e.breaks),
                                       static_cast<unsigned long long>(e.skipped), static_cast<unsigned int>(e.first),
                                       static_cast<unsigned int>(e.last));
        if (item == nullptr) {
            Py_DECREF(out);
            return nullptr;
        }
        PyTuple_SET_ITEM(out, at++, item);
    }
    return out;
}

// split_ccsds(data, prefix_bytes=0, headers=False) -> (offsets, lengths, end[, tally]).
PyObject* split_ccsds(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const parameters[] = {"data", "prefix_bytes", "headers"};
    PyObject* values[3] = {};
    if (!parse_arguments("split_ccsds", parameters, 3, 1, args, nargs, kwnames, values)) return nullptr;
    int headers = 0;
    if (values[2] != nullptr) {
        headers = PyObject_IsTrue(values[2]);
        if (headers < 0) return nullptr;
    }
    std::size_t prefix = 0;
    if (values[1] != nullptr) {
        // bool is a subclass of int, so True passes PyLong_Check and has to be turned away
        // separately.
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
    std::unique_ptr<layout::SequenceTally> tally;
    if (headers) {
        // Allocated before the buffer is taken, so this failure has nothing to release; nothrow
        // gives a null pointer instead of an exception that would unwind into the interpreter.
        tally.reset(new (std::nothrow) layout::SequenceTally);
        if (tally == nullptr) return PyErr_NoMemory();
    }
    Py_buffer data;
    // The held buffer keeps the bytes alive and stops a bytearray from being resized while the
    // scan runs without the lock.
    if (PyObject_GetBuffer(values[0], &data, PyBUF_SIMPLE) < 0) return nullptr;
    PacketList found;
    std::size_t end;
    const auto* bytes = static_cast<const std::uint8_t*>(data.buf);
    // Until the lock is taken back no Python object may be touched and no exception set, which is
    // why the callbacks write only to C++ state and a failed allocation is just flagged.
    Py_BEGIN_ALLOW_THREADS
    if (tally != nullptr) {
        layout::SequenceTally& counted = *tally;
        end = layout::scan_ccsds(bytes, static_cast<std::size_t>(data.len), prefix,
                                 [&found, &counted, bytes](std::size_t offset, std::size_t length) {
                                     found.add(offset, length);
                                     counted.count(bytes + offset);  // a packet holds its 6-byte header
                                 });
    } else {
        end = layout::scan_ccsds(bytes, static_cast<std::size_t>(data.len), prefix,
                                 [&found](std::size_t offset, std::size_t length) { found.add(offset, length); });
    }
    Py_END_ALLOW_THREADS
    PyBuffer_Release(&data);
    // The lock is held again, so the flagged failure can become a MemoryError; either pointer may
    // still be null, which PyMem_RawFree accepts.
    if (found.failed) {
        PyMem_RawFree(found.offsets);
        PyMem_RawFree(found.lengths);
        return PyErr_NoMemory();
    }
    // adopt_column takes over the array: offsets is not freed here even when the call fails, and
    // only lengths is left to release. A stream without complete packets passes a null pointer and
    // count 0.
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
    // The N units hand both references to the new tuple, so neither column is released here
    // afterwards.
    if (tally == nullptr) return Py_BuildValue("(NNn)", offsets, lengths, static_cast<Py_ssize_t>(end));
    PyObject* counted = tally_tuple(*tally);
    if (counted == nullptr) {
        Py_DECREF(offsets);
        Py_DECREF(lengths);
        return nullptr;
    }
    return Py_BuildValue("(NNnN)", offsets, lengths, static_cast<Py_ssize_t>(end), counted);
}

PyMethodDef stream_functions[] = {
    {"split_ccsds", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(split_ccsds)),
     METH_FASTCALL | METH_KEYWORDS,
     "split_ccsds(data, prefix_bytes=0, headers=False)\n--\n\n"
     "The complete CCSDS space packets of a stream in which each packet follows a prefix of\n"
     "`prefix_bytes` bytes: (offsets, lengths, end). offsets and lengths are Columns ('Q')\n"
     "of each packet's primary header position and byte length (6 + packet data length + 1);\n"
     "end is where the first incomplete packet (its prefix) starts, len(data) when none is.\n"
     "With headers=True a fourth item counts the complete packets' primary headers: a tuple,\n"
     "by increasing APID, of (apid, packets, breaks, skipped, first, last), where breaks are\n"
     "sequence counts that are not the previous one of their APID + 1 (modulo 16384),\n"
     "skipped the counts those breaks pass over, first and last the APID's first and last counts."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Returns 0, or -1 with an exception set. The method table has static storage because the function
// objects keep pointing into it.
int add_stream_functions(PyObject* module) { return PyModule_AddFunctions(module, stream_functions); }

}  // namespace bitrove::xtce
