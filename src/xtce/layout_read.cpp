// Layout.read: many packets of one buffer decoded into one column per field. The packets are
// checked first; then, without the interpreter lock, the numeric kernels fill their columns;
// text and binary lists are made last, with the lock. Any failure fails the whole call.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "core/layout/field_bytes.hpp"
#include "core/layout/kernels.hpp"
#include "core/layout/packet_check.hpp"
#include "xtce/arguments.hpp"
#include "xtce/column.hpp"
#include "xtce/layout_object.hpp"
#include "xtce/text_objects.hpp"

namespace bitrove::xtce {

namespace {

using layout::Conversion;
using layout::FieldPlan;
using layout::PacketFault;
using layout::PacketProblem;
using layout::PacketSet;

// Bytes of packets read per block: well inside a first-level data cache.
constexpr std::size_t kBlockBytes = 16 * 1024;

// The first conversion failure over all fields: the lowest packet index, then the lowest
// field index, which is the failure a loop of unpack calls would meet first.
struct FirstFailure {
    std::size_t packet = SIZE_MAX;
    Py_ssize_t field = -1;
    Error error;

    void offer(std::size_t at, Py_ssize_t k, Error&& e) {
        if (at < packet || (at == packet && k < field)) {
            packet = at;
            field = k;
            error = std::move(e);
        }
    }
};

// Raises the ValueError of a packet that is not where it should be or too short; returns nullptr.
[[gnu::cold]] PyObject* raise_problem(const LayoutObject* self, const PacketProblem& p, std::size_t data_size) {
    const auto index = static_cast<unsigned long long>(p.index);
    const auto offset = static_cast<unsigned long long>(p.offset);
    const auto length = static_cast<unsigned long long>(p.length);
    const auto size = static_cast<unsigned long long>(data_size);
    switch (p.fault) {
        case PacketFault::StartsBeyond:
            PyErr_Format(PyExc_ValueError, "packet %llu starts at byte %llu, beyond the end of the data (%llu bytes)", index,
                         offset, size);
            break;
        case PacketFault::RunsPast:
            PyErr_Format(PyExc_ValueError,
                         "packet %llu (%llu bytes from byte %llu) runs past the end of the data (%llu bytes)", index, length,
                         offset, size);
            break;
        default: {
            const Py_ssize_t k = first_field_beyond(self, p.length);
            PyErr_Format(PyExc_ValueError,
                         "packet %llu (%llu bytes at byte %llu) is too short for field %R (item %zd), which needs %llu bytes",
                         index, length, offset, PyTuple_GET_ITEM(self->names, k), k,
                         static_cast<unsigned long long>(self->fields[k].end_byte()));
        }
    }
    return nullptr;
}

// Raises the ValueError of the first field that does not convert; returns nullptr.
[[gnu::cold]] PyObject* raise_failure(const LayoutObject* self, const FirstFailure& f) {
    PyErr_Format(PyExc_ValueError, "packet %zu, field %R (item %zd): %s", f.packet, PyTuple_GET_ITEM(self->names, f.field),
                 f.field, f.error.message.c_str());
    return nullptr;
}

// Where the packets are: the positions and lengths the caller gave, converted once.
struct Packets {
    PacketSet set{};
    std::uint64_t* offsets = nullptr;  // PyMem_RawMalloc'd
    std::uint64_t* lengths = nullptr;
    ~Packets() {
        PyMem_RawFree(offsets);
        PyMem_RawFree(lengths);
    }
};

// Fills `packets` from the arguments; false with an error set.
bool locate_packets(const LayoutObject* self, const Py_buffer& data, PyObject* offsets, PyObject* stride,
                    PyObject* lengths, Packets* packets) {
    PacketSet& set = packets->set;
    set.data = static_cast<const std::uint8_t*>(data.buf);
    set.size = static_cast<std::size_t>(data.len);
    if (offsets != nullptr && stride != nullptr) {
        PyErr_SetString(PyExc_TypeError, "read() takes offsets or stride, not both");
        return false;
    }
    if (offsets != nullptr) {
        packets->offsets = u64_array(offsets, "offsets", &set.count);
        if (packets->offsets == nullptr) return false;
        set.offsets = packets->offsets;
    } else {
        std::uint64_t step = self->size;
        if (stride != nullptr) {
            if (!PyLong_Check(stride) || PyBool_Check(stride)) {
                PyErr_Format(PyExc_TypeError, "stride must be an int, not %s", Py_TYPE(stride)->tp_name);
                return false;
            }
            const long long value = PyLong_AsLongLong(stride);
            if (value == -1 && PyErr_Occurred()) return false;
            if (value <= 0) {
                PyErr_Format(PyExc_ValueError, "stride must be positive, not %lld", value);
                return false;
            }
            step = static_cast<std::uint64_t>(value);
        } else if (step == 0) {
            PyErr_SetString(PyExc_ValueError, "the layout covers no bytes: give offsets or a stride");
            return false;
        }
        if (set.size % step != 0) {
            PyErr_Format(PyExc_ValueError,
                         "data of %zu bytes is not a whole number of %llu-byte packets: %zu bytes are left after %zu packets",
                         set.size, static_cast<unsigned long long>(step), static_cast<std::size_t>(set.size % step),
                         static_cast<std::size_t>(set.size / step));
            return false;
        }
        set.stride = step;
        set.count = static_cast<std::size_t>(set.size / step);
    }
    if (lengths != nullptr) {
        std::size_t count;
        packets->lengths = u64_array(lengths, "lengths", &count);
        if (packets->lengths == nullptr) return false;
        if (count != set.count) {
            PyErr_Format(PyExc_ValueError, "lengths has %zu entries for %zu packets", count, set.count);
            return false;
        }
    }
    return true;
}

// A list of the text or binary values of field `k` over all packets, or nullptr: with an
// error set, or (a conversion failure) with `first` told and no error set. A packet whose
// field holds the same bits as the previous packet's shares that packet's object: the value
// is a function of those bits alone, and housekeeping text mostly repeats from packet to
// packet, so most packets then cost a comparison instead of a new object.
PyObject* object_column(const LayoutObject* self, Py_ssize_t k, const PacketSet& p, std::uint8_t* scratch,
                        FirstFailure* first) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(p.count));
    if (list == nullptr) return nullptr;
    const FieldPlan& f = self->fields[k];
    const std::uint8_t* previous = nullptr;  // the previous packet, when it covers the field
    PyObject* previous_value = nullptr;      // borrowed: the list holds it
    for (std::size_t i = 0; i < p.count; ++i) {
        if (i > first->packet) break;  // an earlier packet already failed
        const std::uint64_t offset = p.offsets != nullptr ? p.offsets[i] : i * p.stride;
        const bool whole = offset <= p.size && p.size - offset >= f.end_byte();
        const std::uint8_t* here = whole ? p.data + offset : nullptr;
        if (here != nullptr && previous != nullptr && layout::same_field_bits(previous, here, f.start, f.bits)) {
            Py_INCREF(previous_value);
            PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), previous_value);
            continue;
        }
        Error error;
        PyObject* value = field_object(self, k, p.data + offset, p.size - offset, scratch, &error);
        if (value == nullptr) {
            if (!error.message.empty()) first->offer(i, k, std::move(error));
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), value);
        previous = here;
        previous_value = value;
    }
    return list;
}

// The result dict of columns; nullptr with an error set.
PyObject* read_columns(const LayoutObject* self, const Packets& packets) {
    const PacketSet& p = packets.set;
    const Py_ssize_t n = self->count;
    PyObject* columns = PyTuple_New(n);  // holds the columns until the dict is made
    if (columns == nullptr) return nullptr;
    std::unique_ptr<void*[]> memory(new (std::nothrow) void*[n ? static_cast<std::size_t>(n) : 1]());
    if (memory == nullptr) {
        Py_DECREF(columns);
        return PyErr_NoMemory();
    }
    for (Py_ssize_t k = 0; k < n; ++k) {
        const FieldPlan& f = self->fields[k];
        if (!f.is_numeric()) continue;
        PyObject* column = new_column(f.item, p.count, &memory[k]);
        if (column == nullptr) {
            Py_DECREF(columns);
            return nullptr;
        }
        PyTuple_SET_ITEM(columns, k, column);
    }

    PacketProblem problem;
    FirstFailure first;
    Py_BEGIN_ALLOW_THREADS
    problem = layout::check_packets(p, packets.lengths, self->size);
    if (problem.fault == PacketFault::None) {
        // Blocks of packets small enough to stay in the first-level cache while every
        // field is taken from them.
        const std::size_t block = kBlockBytes / (p.stride ? p.stride : self->size ? self->size : 1) + 1;
        for (std::size_t from = 0; from < p.count; from += block) {
            PacketSet part = p;
            part.count = std::min(block, p.count - from);
            if (p.offsets != nullptr) {
                part.offsets = p.offsets + from;
            } else {
                part.data = p.data + from * p.stride;
                part.size = p.size - from * p.stride;
            }
            for (Py_ssize_t k = 0; k < n; ++k) {
                const FieldPlan& f = self->fields[k];
                if (!f.is_numeric()) continue;
                Error error;
                auto* out = static_cast<std::uint8_t*>(memory[k]) + from * layout::item_size(f.item);
                const std::size_t done = layout::fill_column(f, part, out, &error);
                if (done != part.count) first.offer(from + done, k, std::move(error));
            }
            if (first.field >= 0) break;  // later blocks hold only later packets
        }
    }
    Py_END_ALLOW_THREADS
    if (problem.fault != PacketFault::None) {
        Py_DECREF(columns);
        return raise_problem(self, problem, p.size);
    }

    std::unique_ptr<std::uint8_t[]> scratch(new (std::nothrow) std::uint8_t[self->scratch + 1]);
    if (scratch == nullptr) {
        Py_DECREF(columns);
        return PyErr_NoMemory();
    }
    for (Py_ssize_t k = 0; k < n; ++k) {
        if (self->fields[k].is_numeric()) continue;
        PyObject* list = object_column(self, k, p, scratch.get(), &first);
        if (list == nullptr) {
            if (PyErr_Occurred()) {
                Py_DECREF(columns);
                return nullptr;
            }
            continue;  // a conversion failure: reported below, after the earliest is known
        }
        PyTuple_SET_ITEM(columns, k, list);
    }
    if (first.field >= 0) {
        Py_DECREF(columns);
        return raise_failure(self, first);
    }
    PyObject* result = PyDict_New();
    for (Py_ssize_t k = 0; result != nullptr && k < n; ++k) {
        if (PyDict_SetItem(result, PyTuple_GET_ITEM(self->names, k), PyTuple_GET_ITEM(columns, k)) < 0) Py_CLEAR(result);
    }
    Py_DECREF(columns);
    return result;
}

}  // namespace

PyObject* layout_read(PyObject* object, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const parameters[] = {"data", "offsets", "stride", "lengths"};
    PyObject* values[4] = {};
    if (!parse_arguments("read", parameters, 4, 1, args, nargs, kwnames, values)) return nullptr;
    const auto* self = reinterpret_cast<const LayoutObject*>(object);
    Py_buffer data;
    if (PyObject_GetBuffer(values[0], &data, PyBUF_SIMPLE) < 0) return nullptr;
    PyObject* result = nullptr;
    {
        Packets packets;
        const auto given = [](PyObject* v) { return v == Py_None ? nullptr : v; };
        if (locate_packets(self, data, given(values[1]), given(values[2]), given(values[3]), &packets)) {
            result = read_columns(self, packets);
        }
    }
    PyBuffer_Release(&data);
    return result;
}

}  // namespace bitrove::xtce
