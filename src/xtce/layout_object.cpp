// The Layout type: a recipe compiled once, then read bit-exactly from one packet (unpack) or
// from many packets in one buffer (read, in layout_read.cpp).
#include "xtce/layout_object.hpp"

#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "core/layout/field_bytes.hpp"
#include "core/layout/kernels.hpp"
#include "core/message.hpp"
#include "xtce/calibration_object.hpp"
#include "xtce/column.hpp"
#include "xtce/parts.hpp"
#include "xtce/text_objects.hpp"

namespace bitrove::xtce {

namespace {

using layout::Conversion;
using layout::FieldPlan;
using layout::ItemType;

// Layout(recipe): a new layout compiled from the recipe, or nullptr with the item's error.
PyObject* layout_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"recipe", nullptr};
    PyObject* recipe;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:Layout", const_cast<char**>(keywords), &recipe)) return nullptr;
    auto* self = reinterpret_cast<LayoutObject*>(type->tp_alloc(type, 0));
    if (self == nullptr) return nullptr;
    // A failed compile may leave the object half filled. Releasing it runs layout_dealloc, which
    // copes because tp_alloc zeroed the members and freeing or releasing null does nothing.
    if (compile_recipe(self, recipe) < 0) {
        Py_DECREF(self);
        return nullptr;
    }
    return reinterpret_cast<PyObject*>(self);
}

// Frees the plans, the names and the object.
void layout_dealloc(PyObject* object) {
    auto* self = reinterpret_cast<LayoutObject*>(object);
    PyMem_Free(self->fields);
    Py_XDECREF(self->names);
    Py_XDECREF(self->row);
    // An instance of a heap type holds a reference to its type. The type is read before the object
    // is freed and released after, since tp_free is reached through it.
    PyTypeObject* type = Py_TYPE(object);
    type->tp_free(object);
    Py_DECREF(type);
}

// Raises the ValueError of a packet too short for the layout; returns nullptr.
[[gnu::cold]] PyObject* raise_too_short(const LayoutObject* self, std::uint64_t length) {
    // Valid only for a length below the layout's size. With fields ending at bytes 2 and 4 and a
    // packet of 3 bytes, the field named is item 1.
    const Py_ssize_t k = first_field_beyond(self, length);
    PyErr_Format(PyExc_ValueError, "packet of %llu bytes is too short for field %R (item %zd), which needs %llu bytes",
                 static_cast<unsigned long long>(length), PyTuple_GET_ITEM(self->names, k), k,
                 static_cast<unsigned long long>(self->fields[k].end_byte()));
    return nullptr;
}

// Raises the ValueError of field `k` that does not convert; returns nullptr.
[[gnu::cold]] PyObject* raise_field_error(const LayoutObject* self, Py_ssize_t k, const Error& error) {
    PyErr_Format(PyExc_ValueError, "field %R (item %zd): %s", PyTuple_GET_ITEM(self->names, k), k, error.message.c_str());
    return nullptr;
}

// The dict of one packet's raw values, read in place; with `calibrations` (a tuple of each
// field's Calibration or None, checked by the caller) also `*values`, the dict of its
// engineering values, or None when some field has none. nullptr with an error set on failure.
PyObject* unpack_packet(LayoutObject* self, PyObject* packet, PyObject* calibrations, PyObject** values) {
    // The view keeps the packet's memory in place while fields are read. Every path after this one
    // must reach the release below, so failures in the loop break out and do not return.
    Py_buffer view;
    if (PyObject_GetBuffer(packet, &view, PyBUF_SIMPLE) < 0) return nullptr;
    const auto length = static_cast<std::uint64_t>(view.len);
    PyObject* result = nullptr;
    // Engineering values that differ from the raw ones, by field (borrowed raw values need no slot).
    std::vector<std::pair<Py_ssize_t, PyObject*>> converted;
    // Set once a field has no engineering value. Later fields are then no longer calibrated, but
    // their raw values are still read, as the raw dict must be complete.
    bool missing = false;
    // Only a shorter packet is refused; bytes beyond the layout's size are allowed.
    if (length < self->size) {
        raise_too_short(self, length);
    } else if ((result = PyDict_Copy(self->row)) != nullptr) {
        // Text copied out of place needs room; small fields use the stack.
        std::uint8_t local[256];
        std::unique_ptr<std::uint8_t[]> heap;
        std::uint8_t* scratch = local;
        // The allocation does not throw. If it fails, `scratch` is null and the first pass of the
        // loop turns that into a MemoryError.
        if (self->scratch > sizeof local) {
            heap.reset(new (std::nothrow) std::uint8_t[self->scratch]);
            scratch = heap.get();
        }
        const auto* bytes = static_cast<const std::uint8_t*>(view.buf);
        for (Py_ssize_t k = 0; k < self->count; ++k) {
            Error error;
            PyObject* value = scratch != nullptr ? field_object(self, k, bytes, static_cast<std::size_t>(length), scratch, &error)
                                                 : PyErr_NoMemory();
            if (value == nullptr) {
                // A message in `error` means the field's bits do not convert, which becomes a
                // ValueError naming the field. Without a message the Python exception is already
                // set and must be kept.
                if (!error.message.empty()) raise_field_error(self, k, error);
                Py_CLEAR(result);
                break;
            }
            PyObject* engineering = nullptr;
            PyObject* calibration = calibrations != nullptr ? PyTuple_GET_ITEM(calibrations, k) : Py_None;
            if (calibration != Py_None && !missing) {
                engineering = calibrated_value(calibration, value, &missing);
                // When the calibration hands back the raw object itself, its extra reference is
                // dropped and no entry is recorded, since the copied raw dict already holds that
                // value.
                if (engineering == value) Py_CLEAR(engineering);  // float() of a float
            }
            // The dict takes its own reference, so `value` is released at once. The outcome is
            // tested only after `engineering` has been handed to `converted`, so that a failed
            // store does not leak it.
            const int stored = PyDict_SetItem(result, PyTuple_GET_ITEM(self->names, k), value);
            Py_DECREF(value);
            if (engineering != nullptr) {
                try {
                    converted.emplace_back(k, engineering);
                } catch (const std::bad_alloc&) {
                    // The vector did not take the reference, so it is released here. The exception
                    // must be caught in this function because it may not pass through the
                    // interpreter's C frames.
                    Py_DECREF(engineering);
                    PyErr_NoMemory();
                    Py_CLEAR(result);
                    break;
                }
            }
            // A null `engineering` can mean the same value as the raw one, no value, or a failure.
            // Only a pending Python exception tells the failure apart.
            if (stored < 0 || (calibration != Py_None && engineering == nullptr && PyErr_Occurred())) {
                Py_CLEAR(result);
                break;
            }
        }
    }
    PyBuffer_Release(&view);
    if (result != nullptr && calibrations != nullptr) {
        *values = missing ? Py_NewRef(Py_None) : PyDict_Copy(result);
        // Only the differing fields are overwritten in the copy. Raw values a = 10 and b = 3, with
        // a calibrated to 25.0, give a = 25.0 and b = 3 in the same key order.
        for (std::size_t i = 0; *values != nullptr && !missing && i < converted.size(); ++i) {
            if (PyDict_SetItem(*values, PyTuple_GET_ITEM(self->names, converted[i].first), converted[i].second) < 0) {
                Py_CLEAR(*values);
            }
        }
        // The two dicts succeed or fail together: a caller that asked for engineering values and
        // gets a raw dict can rely on `*values` being set.
        if (*values == nullptr) Py_CLEAR(result);
    }
    // `converted` owns one reference per entry, on success and on failure alike; the dict holds
    // its own.
    for (auto& [k, engineering] : converted) Py_DECREF(engineering);
    return result;
}

// layout.unpack(packet): the dict of one packet's values, read in place.
PyObject* layout_unpack(PyObject* object, PyObject* packet) {
    return unpack_packet(reinterpret_cast<LayoutObject*>(object), packet, nullptr, nullptr);
}

// layout.unpack_values(packet, calibrations): (raw values, engineering values or None), both
// made in one pass: `calibrations` holds, for each field in recipe order, its Calibration or None
// (the raw value is the engineering value). None instead of the engineering values when one
// field has none (the caller works them out one by one, and says why).
PyObject* layout_unpack_values(PyObject* object, PyObject* const* args, Py_ssize_t nargs) {
    // The tuple type, its size and its items are checked before any reading, because unpack_packet
    // indexes the tuple without checks and passes each item that is not None to calibrated_value.
    if (nargs != 2 || !PyTuple_Check(args[1])) {
        PyErr_SetString(PyExc_TypeError, "unpack_values() takes a packet and a tuple of calibrations");
        return nullptr;
    }
    auto* self = reinterpret_cast<LayoutObject*>(object);
    PyObject* calibrations = args[1];
    if (PyTuple_GET_SIZE(calibrations) != self->count) {
        PyErr_Format(PyExc_ValueError, "unpack_values() needs %zd calibrations, one per field, not %zd", self->count,
                     PyTuple_GET_SIZE(calibrations));
        return nullptr;
    }
    for (Py_ssize_t k = 0; k < self->count; ++k) {
        PyObject* c = PyTuple_GET_ITEM(calibrations, k);
        if (c != Py_None && !is_calibration(c)) {
            PyErr_Format(PyExc_TypeError, "calibration %zd must be a Calibration or None, not %s", k, Py_TYPE(c)->tp_name);
            return nullptr;
        }
    }
    PyObject* values = nullptr;
    PyObject* raw = unpack_packet(self, args[0], calibrations, &values);
    if (raw == nullptr) return nullptr;
    // The pair takes its own references, so both dicts are released whether or not it could be
    // made; a failure returns nullptr with the error set.
    PyObject* result = PyTuple_Pack(2, raw, values);
    Py_DECREF(raw);
    Py_DECREF(values);
    return result;
}

// layout.size.
PyObject* layout_size(PyObject* object, void*) {
    return PyLong_FromUnsignedLongLong(reinterpret_cast<LayoutObject*>(object)->size);
}

// layout.names.
PyObject* layout_names(PyObject* object, void*) { return Py_NewRef(reinterpret_cast<LayoutObject*>(object)->names); }

// "Layout(3 fields in 4 bytes: 'a', 'b', 'c')": the field count, the size and the first names.
PyObject* layout_repr(PyObject* object) {
    auto* self = reinterpret_cast<LayoutObject*>(object);
    // Up to 8 names are shown in full. With 9 or more, only the first 6 appear, followed by an
    // ellipsis.
    const Py_ssize_t shown = self->count <= 8 ? self->count : 6;
    PyObject* head = PyTuple_GetSlice(self->names, 0, shown);
    if (head == nullptr) return nullptr;
    PyObject* separator = PyUnicode_FromString(", ");
    PyObject* reprs = PyList_New(0);
    bool ok = separator != nullptr && reprs != nullptr;
    // `ok` stops the loop at the first failure, and the function then runs on to the common
    // releases, which accept null for whatever was not made.
    for (Py_ssize_t i = 0; ok && i < shown; ++i) {
        PyObject* r = PyObject_Repr(PyTuple_GET_ITEM(head, i));
        ok = r != nullptr && PyList_Append(reprs, r) == 0;
        Py_XDECREF(r);
    }
    PyObject* joined = ok ? PyUnicode_Join(separator, reprs) : nullptr;
    PyObject* result = nullptr;
    if (joined != nullptr) {
        result = PyUnicode_FromFormat("Layout(%zd field%s in %llu byte%s: %U%s)", self->count, self->count == 1 ? "" : "s",
                                      static_cast<unsigned long long>(self->size), self->size == 1 ? "" : "s", joined,
                                      shown < self->count ? ", ..." : "");
    }
    Py_XDECREF(joined);
    Py_XDECREF(reprs);
    Py_XDECREF(separator);
    Py_DECREF(head);
    return result;
}

// The flags must match each function's real parameters, since the casts hide them from the
// compiler: METH_O passes one object, METH_FASTCALL an array and a count, and METH_KEYWORDS adds
// the keyword names.
PyMethodDef layout_methods[] = {
    {"unpack", layout_unpack, METH_O,
     "unpack($self, packet, /)\n--\n\n"
     "The fields of one packet (any bytes-like object, read in place) as a dict of ints,\n"
     "floats, str and bytes, in recipe order. ValueError when the packet is shorter than\n"
     "the layout or a field's bits hold no value of its encoding."},
    {"unpack_values", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(layout_unpack_values)), METH_FASTCALL,
     "unpack_values($self, packet, calibrations, /)\n--\n\n"
     "unpack(packet) and the packet's engineering values, made in one pass, as (raw, values):\n"
     "`calibrations` gives each field, in recipe order, its Calibration or None (the raw\n"
     "value is the engineering value). values is None when some field has no engineering value."},
    {"read", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(layout_read)), METH_FASTCALL | METH_KEYWORDS,
     "read($self, data, offsets=None, stride=None, lengths=None)\n--\n\n"
     "Decodes many packets held in one bytes-like buffer into one column per field:\n"
     "packets at the byte `offsets` (a sequence or buffer of ints), or back to back every\n"
     "`stride` bytes, or, with neither, every `size` bytes. `lengths` gives each packet's\n"
     "length so that a short packet is found even inside a larger buffer. Numeric fields\n"
     "give a Column (buffer protocol, natural item type); text and binary fields a list.\n"
     "A packet too short, or a field that does not convert, fails the whole call with a\n"
     "ValueError naming the packet's index and the field."},
    {nullptr, nullptr, 0, nullptr},
};

// The null setters make both attributes read-only.
PyGetSetDef layout_getset[] = {
    {"size", layout_size, nullptr, "The number of bytes that cover every field.", nullptr},
    {"names", layout_names, nullptr, "The field names, in recipe order.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot layout_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(layout_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(layout_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(layout_repr)},
    {Py_tp_methods, layout_methods},
    {Py_tp_getset, layout_getset},
    {Py_tp_doc, const_cast<char*>(
        "Layout(recipe)\n--\n\n"
        "A packet layout compiled once from a recipe: a list of item dicts with the keys\n"
        "name, encoding, bits and, optionally, byte_order ('big'), reverse_bits (False) and\n"
        "offset_bits (else the field follows the previous one). The builder's and the\n"
        "reader's encoding names are both accepted. Every field is read bit-exactly at its\n"
        "start bit, as bitrove.pack_parameters writes it.")},
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE the type cannot be subclassed, so the exact type test in
// unpack_routed accepts every Layout instance.
PyType_Spec layout_spec = {
    "bitrove_xtce._native.Layout", sizeof(LayoutObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, layout_slots,
};

}  // namespace

// Searches in recipe order, which need not be byte order when items set their own offsets. The 0
// returned when every field fits looks the same as a hit on field 0, so callers must know that the
// length is too short.
Py_ssize_t first_field_beyond(const LayoutObject* self, std::uint64_t length) {
    for (Py_ssize_t k = 0; k < self->count; ++k) {
        if (self->fields[k].end_byte() > length) return k;
    }
    return 0;
}

// Returns a new reference. On nullptr either `error` has a message or a Python exception is set,
// and the caller has to tell which. `scratch` needs room for self->scratch bytes and may be
// overwritten by the next text field.
PyObject* field_object(const LayoutObject* self, Py_ssize_t k, const std::uint8_t* packet, std::size_t available,
                       std::uint8_t* scratch, Error* error) {
    const FieldPlan& f = self->fields[k];
    switch (f.conversion) {
        case Conversion::Text: {
            const std::uint8_t* bytes = layout::text_bytes(f, packet, scratch);
            return text_object(f.text, decoder::ByteSpan(bytes, f.bits / 8), error);
        }
        case Conversion::Binary: {
            // Rounds up to whole bytes: 12 bits give (12 + 7) / 8 = 2. The bit count is widened
            // first so that the addition is done in 64 bits.
            const std::uint64_t size = (std::uint64_t{f.bits} + 7) / 8;
            PyObject* bytes = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
            // Writing into a bytes object is allowed here only because it is new and no other code
            // has seen it yet.
            if (bytes != nullptr) layout::binary_bytes(f, packet, reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(bytes)));
            return bytes;
        }
        default: break;
    }
    layout::Number value;
    if (!layout::read_number(f, packet, available, &value, error)) return nullptr;
    // The item type tells which member holds the number. A signed -1 must be taken from `i`; read
    // as unsigned it would become 2^64 - 1. The types not listed are taken as unsigned.
    switch (f.item) {
        case ItemType::Float32:
        case ItemType::Float64: return PyFloat_FromDouble(value.d);
        case ItemType::Int8:
        case ItemType::Int16:
        case ItemType::Int32:
        case ItemType::Int64: return PyLong_FromLongLong(value.i);
        default: return PyLong_FromUnsignedLongLong(value.u);
    }
}

namespace {

// A reference of its own, set by add_layout_type, against which unpack_routed checks a route's
// layout.
PyTypeObject* layout_type = nullptr;

// The packet's first `size` bytes (at most 8) as a big-endian number.
std::uint64_t leading_bits(const std::uint8_t* bytes, std::size_t size) {
    std::uint64_t bits = 0;
    // Each step moves the earlier bytes up by one: 0x08 then 0x01 gives 0x0801. A size of 0 gives
    // 0, and more than 8 bytes would push the first ones out.
    for (std::size_t i = 0; i < size; ++i) bits = (bits << 8) | bytes[i];
    return bits;
}

// unpack_routed(packet, routes, header_size, key_mask): see the module's documentation below.
PyObject* unpack_routed(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 4 || !PyBytes_Check(args[0]) || !PyDict_Check(args[1])) {
        PyErr_SetString(PyExc_TypeError, "unpack_routed() takes a bytes packet, a dict of routes, a size and a mask");
        return nullptr;
    }
    const Py_ssize_t header_size = PyLong_AsSsize_t(args[2]);
    if (header_size == -1 && PyErr_Occurred()) return nullptr;
    const unsigned long long mask = PyLong_AsUnsignedLongLong(args[3]);
    // The error value equals the valid mask 2^64 - 1, so only a pending exception shows that the
    // conversion failed.
    if (mask == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return nullptr;
    if (header_size < 0 || header_size > 8) {
        PyErr_Format(PyExc_ValueError, "header_size must be from 0 to 8, not %zd", header_size);
        return nullptr;
    }
    PyObject* packet = args[0];
    const Py_ssize_t length = PyBytes_GET_SIZE(packet);
    if (length < header_size) Py_RETURN_NONE;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(packet));
    // With a header size of 2, the bytes 0x08 0x64 and the mask 0x07FF, the key is 0x0864 & 0x07FF
    // = 0x64, so the route is looked up under the int 100.
    PyObject* key = PyLong_FromUnsignedLongLong(leading_bits(bytes, static_cast<std::size_t>(header_size)) & mask);
    if (key == nullptr) return nullptr;
    PyObject* route = PyDict_GetItemWithError(args[1], key);  // borrowed
    Py_DECREF(key);
    // A null route is either an absent key, which gives None, or a lookup that raised, which must
    // be passed on.
    if (route == nullptr) {
        if (PyErr_Occurred()) return nullptr;
        Py_RETURN_NONE;
    }
    // (container, plan, layout, calibrations or None, size in bytes, no dynamic tail)
    if (!PyTuple_Check(route) || PyTuple_GET_SIZE(route) != 6 || PyTuple_GET_ITEM(route, 5) != Py_True) Py_RETURN_NONE;
    // The last item had to be the True object itself; a plain 1 gives None as well. The items read
    // here are borrowed from the route.
    PyObject* layout = PyTuple_GET_ITEM(route, 2);
    PyObject* calibrations = PyTuple_GET_ITEM(route, 3);
    // This test must come before the cast to LayoutObject below, which is valid for no other type.
    if (!Py_IS_TYPE(layout, layout_type)) {
        PyErr_SetString(PyExc_TypeError, "a route's layout must be a Layout");
        return nullptr;
    }
    auto* self = reinterpret_cast<LayoutObject*>(layout);
    // Tested ahead of unpack_packet so that a short packet gives None without a ValueError being
    // built and then discarded.
    if (static_cast<std::uint64_t>(length) < self->size) Py_RETURN_NONE;
    // The routes come from the caller, so their calibrations are checked on each call, as in
    // layout_unpack_values, before unpack_packet indexes them.
    if (calibrations != Py_None) {
        if (!PyTuple_Check(calibrations) || PyTuple_GET_SIZE(calibrations) != self->count) {
            PyErr_SetString(PyExc_TypeError, "a route's calibrations must be a tuple of one per field");
            return nullptr;
        }
        for (Py_ssize_t k = 0; k < self->count; ++k) {
            PyObject* c = PyTuple_GET_ITEM(calibrations, k);
            if (c != Py_None && !is_calibration(c)) {
                PyErr_Format(PyExc_TypeError, "calibration %zd must be a Calibration or None", k);
                return nullptr;
            }
        }
    }
    PyObject* values = nullptr;
    PyObject* raw = unpack_packet(self, packet, calibrations != Py_None ? calibrations : nullptr, &values);
    if (raw == nullptr) {
        // A field that does not convert: the per-packet path says which.
        if (!PyErr_ExceptionMatches(PyExc_ValueError)) return nullptr;
        // Only a ValueError is turned into None; others, such as MemoryError, have already been
        // passed on. It must be cleared, since returning a result with an exception set is itself
        // an error in CPython.
        PyErr_Clear();
        Py_RETURN_NONE;
    }
    // None in the last place has two causes: the route has no calibrations, so `values` was never
    // set, or some field has no engineering value.
    PyObject* result = PyTuple_Pack(4, PyTuple_GET_ITEM(route, 0), raw, PyTuple_GET_ITEM(route, 1),
                                    values != nullptr ? values : Py_None);
    Py_DECREF(raw);
    Py_XDECREF(values);
    return result;
}

PyMethodDef routed_functions[] = {
    {"unpack_routed", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(unpack_routed)), METH_FASTCALL,
     "unpack_routed(packet, routes, header_size, key_mask, /)\n--\n\n"
     "One packet (bytes) read through the route its dispatch bits choose: the packet's first\n"
     "header_size bytes (at most 8), big-endian, masked by key_mask, looked up in routes. A route\n"
     "is (container, plan, layout, calibrations or None, size, no dynamic tail). Gives\n"
     "(container, raw values, plan, engineering values or None), or None for a packet this\n"
     "path does not read whole (no route, a tail, too short, a field that does not convert)."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Returns 0 on success and -1 with an error set. `layout_type` is set before unpack_routed is
// added to the module, so the function cannot be called while the pointer is null.
int add_layout_type(PyObject* module) {
    if (add_column_type(module) < 0) return -1;
    PyObject* type = PyType_FromSpec(&layout_spec);
    if (type == nullptr) return -1;
    layout_type = reinterpret_cast<PyTypeObject*>(type);
    Py_INCREF(type);  // the module holds one reference, the module-level pointer another
    if (PyModule_AddObject(module, "Layout", type) < 0) {
        // PyModule_AddObject takes over the reference only on success, so after a failure it is
        // released here.
        Py_DECREF(type);
        return -1;
    }
    return PyModule_AddFunctions(module, routed_functions);
}

}  // namespace bitrove::xtce
