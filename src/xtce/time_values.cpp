// Raw time counts to datetime / timedelta through the core's time routines. The datetime C API
// builds the objects directly (datetime.timezone.utc as their tzinfo, the object Python code
// uses); what the core does not convert goes back to the caller, which asks Python.
#include "xtce/time_values.hpp"

#include <limits>
#include <memory>
#include <new>

// After Python.h, which it needs.
#include "datetime.h"

namespace bitrove::xtce {

namespace {

// An interned name, made once for the module's lifetime: "_TABLE", under which the leap_seconds
// module holds its table, and the table's attributes. (A name made per lookup would be kept by the
// interpreter's attribute cache until its entry is reused.)
PyObject* interned(const char* text) {
    PyObject* name = PyUnicode_InternFromString(text);
    if (name == nullptr) PyErr_Clear();  // the caller reports it as MemoryError
    return name;
}

PyObject* table_key() {
    static PyObject* key = interned("_TABLE");
    return key;
}

// table.<name> for "utc", "offsets" or "expires", a new reference; nullptr with an error set.
PyObject* table_attribute(PyObject* table, int which) {
    static PyObject* names[3] = {interned("utc"), interned("offsets"), interned("expires")};
    if (names[which] == nullptr) return PyErr_NoMemory();
    return PyObject_GetAttr(table, names[which]);
}

bool datetime_api() {
    if (PyDateTimeAPI == nullptr) PyDateTime_IMPORT;
    return PyDateTimeAPI != nullptr;
}

bool as_int64(PyObject* number, const char* what, std::int64_t* out) {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(number, &overflow);
    if (value == -1 && PyErr_Occurred()) return false;
    if (overflow != 0) {
        PyErr_Format(PyExc_ValueError, "%s %R does not fit in 64 signed bits", what, number);
        return false;
    }
    *out = value;
    return true;
}

// The int64 items of a sequence of ints into `out` (`count` of them).
bool int64s(PyObject* sequence, const char* what, std::int64_t* out, std::size_t count) {
    PyObject* items = PySequence_Fast(sequence, what);
    if (items == nullptr) return false;
    bool ok = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(items)) == count;
    if (!ok) PyErr_Format(PyExc_ValueError, "%s must hold %zu values", what, count);
    for (std::size_t i = 0; ok && i < count; ++i) {
        ok = as_int64(PySequence_Fast_GET_ITEM(items, static_cast<Py_ssize_t>(i)), what, &out[i]);
    }
    Py_DECREF(items);
    return ok;
}

// The table's spans from a LeapTable (its utc, offsets and expires).
bool set_leaps(TimeConversion* t, PyObject* table) {
    PyObject* utc = table_attribute(table, 0);
    if (utc == nullptr) return false;
    const Py_ssize_t n = PyObject_Length(utc);
    if (n < 1) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "a leap-second table needs at least one entry");
        Py_DECREF(utc);
        return false;
    }
    const auto count = static_cast<std::size_t>(n);
    std::unique_ptr<std::int64_t[]> seconds(new (std::nothrow) std::int64_t[2 * count]);
    t->spans = static_cast<std::int64_t*>(PyMem_Malloc(3 * count * sizeof(std::int64_t)));
    if (seconds == nullptr || t->spans == nullptr) {
        Py_DECREF(utc);
        PyErr_NoMemory();
        return false;
    }
    PyObject* offsets = table_attribute(table, 1);
    PyObject* expires = offsets != nullptr ? table_attribute(table, 2) : nullptr;
    bool ok = expires != nullptr && int64s(utc, "utc", seconds.get(), count) &&
              int64s(offsets, "offsets", seconds.get() + count, count);
    std::int64_t vouched = std::numeric_limits<std::int64_t>::max();
    if (ok && expires != Py_None) {
        std::int64_t expiry = 0;
        ok = as_int64(expires, "expires", &expiry);
        // An expiry beyond int64 nanoseconds vouches for every instant; one before them for none.
        if (ok && __builtin_mul_overflow(expiry, times::kNs, &vouched)) {
            vouched = expiry < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
        }
    }
    Py_XDECREF(expires);
    Py_XDECREF(offsets);
    Py_DECREF(utc);
    if (!ok) return false;
    std::int64_t* starts = t->spans;
    std::int64_t* offset_ns = t->spans + count;
    std::int64_t* caps = t->spans + 2 * count;
    if (!times::leap_table_from_seconds(seconds.get(), seconds.get() + count, count, starts, offset_ns, caps)) {
        PyErr_SetString(PyExc_ValueError, "the leap-second table does not rise or does not fit in 64-bit nanoseconds");
        return false;
    }
    t->leaps = times::LeapTable{starts, offset_ns, caps, count, vouched};
    return true;
}

// The (name, scale, offset, unit) links of an OffsetFrom chain.
bool set_links(TimeConversion* t, PyObject* chain) {
    PyObject* items = PySequence_Fast(chain, "chain");
    if (items == nullptr) return false;
    const auto n = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(items));
    if (n != 0) {
        t->links = static_cast<TimeLink*>(PyMem_Calloc(n, sizeof(TimeLink)));
        if (t->links == nullptr) {
            Py_DECREF(items);
            PyErr_NoMemory();
            return false;
        }
    }
    bool ok = true;
    for (std::size_t i = 0; ok && i < n; ++i) {
        TimeLink& link = t->links[i];
        PyObject* name = nullptr;
        ok = PyArg_ParseTuple(PySequence_Fast_GET_ITEM(items, static_cast<Py_ssize_t>(i)), "U(ddd):chain", &name,
                              &link.scale.scale, &link.scale.offset, &link.scale.unit) != 0;
        if (ok) {
            link.name = Py_NewRef(name);
            t->link_count = i + 1;
        }
    }
    Py_DECREF(items);
    return ok;
}

// The count of a raw value: an exact int of 64 bits or a float; false (no error set) for
// anything else, or a fault.
bool count_of(const times::CountScale& scale, PyObject* raw, std::int64_t* out) {
    times::Fault fault;
    if (PyFloat_CheckExact(raw)) {
        fault = times::count_ns(scale, PyFloat_AS_DOUBLE(raw), out);
    } else if (PyLong_CheckExact(raw)) {
        int overflow = 0;
        const long long value = PyLong_AsLongLongAndOverflow(raw, &overflow);
        if (overflow > 0) {
            const unsigned long long big = PyLong_AsUnsignedLongLong(raw);
            if (big == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
                PyErr_Clear();
                return false;
            }
            fault = times::count_ns(scale, static_cast<std::uint64_t>(big), out);
        } else if (overflow < 0 || (value == -1 && PyErr_Occurred())) {
            PyErr_Clear();
            return false;
        } else {
            fault = times::count_ns(scale, static_cast<std::int64_t>(value), out);
        }
    } else {
        return false;
    }
    return fault == times::Fault::None;
}

}  // namespace

bool time_conversion_from_args(TimeConversion* t, PyObject* args, bool relative) {
    if (!datetime_api()) return false;
    const char* kind;
    PyObject* fallback;
    t->relative = relative;
    times::CountScale& s = t->scale;
    if (relative) {
        if (!PyArg_ParseTuple(args, "sdddO:Calibration", &kind, &s.scale, &s.offset, &s.unit, &fallback)) return false;
        t->fallback = Py_NewRef(fallback);
        return true;
    }
    PyObject* origin;
    PyObject* table;
    PyObject* holder;
    PyObject* chain;
    if (!PyArg_ParseTuple(args, "sdddO!OOOO:Calibration", &kind, &s.scale, &s.offset, &s.unit, &PyLong_Type, &origin,
                          &fallback, &table, &holder, &chain)) {
        return false;
    }
    t->fallback = Py_NewRef(fallback);
    if (!as_int64(origin, "origin", &t->origin)) return false;
    if (table != Py_None) {
        if (!PyDict_Check(holder)) {
            PyErr_SetString(PyExc_TypeError, "an atomic time's holder must be the dict that names its leap table");
            return false;
        }
        t->table = Py_NewRef(table);
        t->holder = Py_NewRef(holder);
        t->key = Py_XNewRef(table_key());
        if (t->key == nullptr) {
            PyErr_NoMemory();
            return false;
        }
        if (!set_leaps(t, table)) return false;
    }
    return set_links(t, chain);
}

void time_conversion_free(TimeConversion* t) {
    Py_CLEAR(t->fallback);
    Py_CLEAR(t->table);
    Py_CLEAR(t->holder);
    Py_CLEAR(t->key);
    PyMem_Free(t->spans);
    t->spans = nullptr;
    for (std::size_t i = 0; i < t->link_count; ++i) Py_CLEAR(t->links[i].name);
    PyMem_Free(t->links);
    t->links = nullptr;
    t->link_count = 0;
}

PyObject* time_value(const TimeConversion& t, PyObject* raw, PyObject* packet) {
    std::int64_t count = 0;
    if (!count_of(t.scale, raw, &count)) return nullptr;
    if (t.relative) {
        std::int64_t days = 0;
        int seconds = 0;
        int micros = 0;
        times::duration_fields(count, &days, &seconds, &micros);
        return PyDateTimeAPI->Delta_FromDelta(static_cast<int>(days), seconds, micros, 1, PyDateTimeAPI->DeltaType);
    }
    std::int64_t instant = 0;
    if (__builtin_add_overflow(t.origin, count, &instant)) return nullptr;
    for (std::size_t i = 0; i < t.link_count; ++i) {
        if (packet == nullptr) return nullptr;
        PyObject* base = PyDict_GetItemWithError(packet, t.links[i].name);  // borrowed
        std::int64_t part = 0;
        if (base == nullptr || !count_of(t.links[i].scale, base, &part) ||
            __builtin_add_overflow(instant, part, &instant)) {
            return nullptr;  // an error from the lookup stays set
        }
    }
    std::int64_t civil = instant;
    if (t.table != nullptr) {
        PyObject* current = PyDict_GetItemWithError(t.holder, t.key);
        if (current != t.table) return nullptr;  // a table replaced since (or an error, which stays set)
        if (times::civil_from_atomic(t.leaps, instant, &civil) != times::Fault::None) return nullptr;
    }
    times::Civil c{};
    if (times::civil_fields(civil, &c) != times::Fault::None) return nullptr;
    return PyDateTimeAPI->DateTime_FromDateAndTime(static_cast<int>(c.year), c.month, c.day, c.hour, c.minute, c.second,
                                                   c.microsecond, PyDateTime_TimeZone_UTC, PyDateTimeAPI->DateTimeType);
}

}  // namespace bitrove::xtce
