// Calibration: one parameter type's conversion from raw to engineering values in native code
// (a polynomial, a spline, an enumeration's labels, a boolean's two texts, float(), or a time's
// datetime or timedelta), over a whole column at once, or a type's context calibrators (chosen
// per packet); and EngineeringValues, which turns the raw values of one packet into
// its engineering values in one pass. Values without an engineering value are reported, never
// invented: a column says which rows have none, a packet gives None so that its values are
// worked out (and flagged) one by one.
#include <algorithm>
#include <limits>
#include <type_traits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/times/times.hpp"

#include "xtce/calibration_object.hpp"

#include "core/calibrate/calibrators.hpp"
#include "xtce/column.hpp"
#include "xtce/context_values.hpp"
#include "xtce/parts.hpp"
#include "xtce/time_values.hpp"
// After Python.h, which it needs.
#include "structmember.h"

namespace bitrove::xtce {

namespace {

enum class Kind : std::uint8_t { Polynomial, Spline, Enumeration, Boolean, Float, Instant, Duration, Context };

struct CalibrationObject {
    PyObject_HEAD
    Kind kind;
    int order;
    bool extrapolate;
    std::size_t count;       // coefficients, spline points or enumeration values
    double* numbers;         // coefficients, or the points' raw values then their calibrated values
    std::int64_t* values;    // enumeration values, sorted
    std::size_t* dense;      // each value's position over the span of the values, when narrow enough
    PyObject* labels;        // tuple: the label of each enumeration value; (false text, true text)
    // A spline's or polynomial's value and fault at every raw value of one narrow integer item type,
    // made once it has converted enough values of that type (see table_for); nullptr until then (and
    // table_faults nullptr too when no raw value of the type has a fault).
    double* table_values;
    calibrate::Fault* table_faults;
    layout::ItemType table_type;
    std::uint64_t converted;  // values of table_type converted without the table
    TimeConversion* time;     // an instant's or a duration's conversion
    ContextConversion* context;  // context calibrators: chosen per packet by EngineeringValues
};

PyTypeObject* calibration_type = nullptr;

// Tables: a spline or polynomial over a column of 8- or 16-bit integers looks each value up in a
// table of its value at every raw value of that type, made (by spline_column or polynomial_column
// itself, so with the same floats) once it has converted twice as many values of the type as the
// table holds. Tables of all
// calibrations together stay within kTableBudget bytes; a spline over other columns computes.
constexpr std::size_t kTableBudget = std::size_t{64} << 20;
std::size_t table_bytes = 0;  // in use, changed under the interpreter lock

// Raw values a table of `type` covers: 0 for types without tables.
constexpr std::size_t table_entries(layout::ItemType type) noexcept {
    switch (type) {
        case layout::ItemType::Int8:
        case layout::ItemType::UInt8: return std::size_t{1} << 8;
        case layout::ItemType::Int16:
        case layout::ItemType::UInt16: return std::size_t{1} << 16;
        default: return 0;
    }
}

constexpr std::size_t table_size(layout::ItemType type) noexcept {
    return table_entries(type) * (sizeof(double) + sizeof(calibrate::Fault));
}

// A raw value's place in its type's table: the values in increasing order.
template <class T>
std::size_t table_index(T raw) noexcept {
    if constexpr (std::is_signed_v<T>) {
        return static_cast<std::size_t>(static_cast<std::int64_t>(raw) - std::numeric_limits<T>::min());
    } else {
        return static_cast<std::size_t>(raw);
    }
}

calibrate::Polynomial polynomial_of(const CalibrationObject* self) { return {self->numbers, self->count}; }

calibrate::Spline spline_of(const CalibrationObject* self) {
    return {self->numbers, self->numbers + self->count, self->count, self->order, self->extrapolate};
}

calibrate::Enumeration enumeration_of(const CalibrationObject* self) { return {self->values, self->count, self->dense}; }

// Enumerations whose values span at most this many integers get a table of positions.
constexpr std::uint64_t kDenseSpan = 1 << 16;

// The floats of a sequence into new PyMem_Malloc'd memory; nullptr with an error set.
double* doubles(PyObject* sequence, const char* what, std::size_t* count) {
    PyObject* items = PySequence_Fast(sequence, what);
    if (items == nullptr) return nullptr;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(items);
    auto* out = static_cast<double*>(PyMem_Malloc(static_cast<std::size_t>(n ? n : 1) * sizeof(double)));
    if (out == nullptr) {
        Py_DECREF(items);
        PyErr_NoMemory();
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(items, i);
        if (!PyFloat_Check(item)) {
            PyErr_Format(PyExc_TypeError, "%s[%zd] must be a float, not %s", what, i, Py_TYPE(item)->tp_name);
            PyMem_Free(out);
            Py_DECREF(items);
            return nullptr;
        }
        out[i] = PyFloat_AS_DOUBLE(item);
    }
    Py_DECREF(items);
    *count = static_cast<std::size_t>(n);
    return out;
}

// Calibration("polynomial", coefficients by exponent).
bool set_polynomial(CalibrationObject* self, PyObject* args) {
    const char* kind;
    PyObject* coefficients;
    if (!PyArg_ParseTuple(args, "sO:Calibration", &kind, &coefficients)) return false;
    self->numbers = doubles(coefficients, "coefficients", &self->count);
    if (self->numbers == nullptr) return false;
    if (self->count == 0) {
        PyErr_SetString(PyExc_ValueError, "a polynomial needs at least one coefficient");
        return false;
    }
    return true;
}

// Calibration("spline", raw values, calibrated values, order, extrapolate).
bool set_spline(CalibrationObject* self, PyObject* args) {
    const char* kind;
    PyObject* raws;
    PyObject* calibrateds;
    int extrapolate;
    if (!PyArg_ParseTuple(args, "sOOip:Calibration", &kind, &raws, &calibrateds, &self->order, &extrapolate)) return false;
    self->extrapolate = extrapolate != 0;
    std::size_t count = 0;
    std::size_t other = 0;
    double* xs = doubles(raws, "raws", &count);
    if (xs == nullptr) return false;
    std::unique_ptr<double, decltype(&PyMem_Free)> held(xs, PyMem_Free);
    double* ys = doubles(calibrateds, "calibrateds", &other);
    if (ys == nullptr) return false;
    std::unique_ptr<double, decltype(&PyMem_Free)> held_ys(ys, PyMem_Free);
    if (count != other || count < 2) {
        PyErr_Format(PyExc_ValueError, "a spline needs at least two points, each with one calibrated value (got %zu and %zu)",
                     count, other);
        return false;
    }
    for (std::size_t i = 1; i < count; ++i) {
        if (!(xs[i - 1] < xs[i])) {
            PyErr_Format(PyExc_ValueError, "spline raw values must rise strictly (point %zu does not)", i);
            return false;
        }
    }
    if (self->order != 0 && self->order != 1) {
        PyErr_Format(PyExc_ValueError, "spline order must be 0 or 1, not %d", self->order);
        return false;
    }
    self->numbers = static_cast<double*>(PyMem_Malloc(2 * count * sizeof(double)));
    if (self->numbers == nullptr) {
        PyErr_NoMemory();
        return false;
    }
    std::memcpy(self->numbers, xs, count * sizeof(double));
    std::memcpy(self->numbers + count, ys, count * sizeof(double));
    self->count = count;
    return true;
}

// Calibration("enumeration", {value: label}): every value an int of 64 signed bits.
bool set_enumeration(CalibrationObject* self, PyObject* args) {
    const char* kind;
    PyObject* labels;
    if (!PyArg_ParseTuple(args, "sO!:Calibration", &kind, &PyDict_Type, &labels)) return false;
    std::vector<std::pair<std::int64_t, PyObject*>> pairs;
    Py_ssize_t position = 0;
    PyObject* key;
    PyObject* label;
    while (PyDict_Next(labels, &position, &key, &label)) {
        if (!PyLong_Check(key) || PyBool_Check(key)) {
            PyErr_Format(PyExc_TypeError, "enumeration values must be ints, not %s", Py_TYPE(key)->tp_name);
            return false;
        }
        int overflow = 0;
        const long long value = PyLong_AsLongLongAndOverflow(key, &overflow);
        if (value == -1 && PyErr_Occurred()) return false;
        if (overflow != 0) {
            PyErr_Format(PyExc_ValueError, "enumeration value %R does not fit in 64 signed bits", key);
            return false;
        }
        pairs.emplace_back(value, label);
    }
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    self->count = pairs.size();
    self->values = static_cast<std::int64_t*>(PyMem_Malloc((pairs.size() ? pairs.size() : 1) * sizeof(std::int64_t)));
    self->labels = PyTuple_New(static_cast<Py_ssize_t>(pairs.size()));
    if (self->values == nullptr || self->labels == nullptr) {
        if (!PyErr_Occurred()) PyErr_NoMemory();
        return false;
    }
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        self->values[i] = pairs[i].first;
        PyTuple_SET_ITEM(self->labels, static_cast<Py_ssize_t>(i), Py_NewRef(pairs[i].second));
    }
    if (!pairs.empty()) {
        const std::uint64_t span = static_cast<std::uint64_t>(pairs.back().first) - static_cast<std::uint64_t>(pairs[0].first);
        if (span < kDenseSpan) {
            self->dense = static_cast<std::size_t*>(PyMem_Malloc((span + 1) * sizeof(std::size_t)));
            if (self->dense == nullptr) {
                PyErr_NoMemory();
                return false;
            }
            std::fill(self->dense, self->dense + span + 1, calibrate::kNotListed);
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                self->dense[static_cast<std::uint64_t>(pairs[i].first) - static_cast<std::uint64_t>(pairs[0].first)] = i;
            }
        }
    }
    return true;
}

// Calibration("boolean", false text, true text).
bool set_boolean(CalibrationObject* self, PyObject* args) {
    const char* kind;
    PyObject* false_text;
    PyObject* true_text;
    if (!PyArg_ParseTuple(args, "sOO:Calibration", &kind, &false_text, &true_text)) return false;
    self->labels = PyTuple_Pack(2, false_text, true_text);
    return self->labels != nullptr;
}

// Calibration(kind, ...): see the type's documentation.
PyObject* calibration_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    if (kwargs != nullptr && PyDict_GET_SIZE(kwargs) != 0) {
        PyErr_SetString(PyExc_TypeError, "Calibration() takes no keyword arguments");
        return nullptr;
    }
    if (PyTuple_GET_SIZE(args) < 1 || !PyUnicode_Check(PyTuple_GET_ITEM(args, 0))) {
        PyErr_SetString(PyExc_TypeError, "Calibration() needs a kind (str) first");
        return nullptr;
    }
    const char* kind = PyUnicode_AsUTF8(PyTuple_GET_ITEM(args, 0));
    if (kind == nullptr) return nullptr;
    auto* self = reinterpret_cast<CalibrationObject*>(type->tp_alloc(type, 0));
    if (self == nullptr) return nullptr;
    bool ok;
    if (std::strcmp(kind, "polynomial") == 0) {
        self->kind = Kind::Polynomial;
        ok = set_polynomial(self, args);
    } else if (std::strcmp(kind, "spline") == 0) {
        self->kind = Kind::Spline;
        ok = set_spline(self, args);
    } else if (std::strcmp(kind, "enumeration") == 0) {
        self->kind = Kind::Enumeration;
        ok = set_enumeration(self, args);
    } else if (std::strcmp(kind, "boolean") == 0) {
        self->kind = Kind::Boolean;
        ok = set_boolean(self, args);
    } else if (std::strcmp(kind, "instant") == 0 || std::strcmp(kind, "duration") == 0) {
        const bool relative = kind[0] == 'd';
        self->kind = relative ? Kind::Duration : Kind::Instant;
        self->time = new (std::nothrow) TimeConversion();
        ok = self->time != nullptr ? time_conversion_from_args(self->time, args, relative) : (PyErr_NoMemory(), false);
    } else if (std::strcmp(kind, "context") == 0) {
        self->kind = Kind::Context;
        self->context = new (std::nothrow) ContextConversion();
        ok = self->context != nullptr ? context_conversion_from_args(self->context, args) : (PyErr_NoMemory(), false);
    } else if (std::strcmp(kind, "float") == 0) {
        self->kind = Kind::Float;
        ok = PyArg_ParseTuple(args, "s:Calibration", &kind) != 0;
    } else {
        PyErr_Format(PyExc_ValueError,
                     "no calibration of kind %R (polynomial, spline, enumeration, boolean, float, instant, duration, context)",
                     PyTuple_GET_ITEM(args, 0));
        ok = false;
    }
    if (!ok) {
        Py_DECREF(self);
        return nullptr;
    }
    return reinterpret_cast<PyObject*>(self);
}

void calibration_dealloc(PyObject* object) {
    auto* self = reinterpret_cast<CalibrationObject*>(object);
    PyMem_Free(self->numbers);
    PyMem_Free(self->values);
    PyMem_Free(self->dense);
    if (self->table_values != nullptr) table_bytes -= table_size(self->table_type);
    PyMem_Free(self->table_values);
    PyMem_Free(self->table_faults);
    Py_XDECREF(self->labels);
    if (self->time != nullptr) {
        time_conversion_free(self->time);
        delete self->time;
    }
    if (self->context != nullptr) {
        context_conversion_free(self->context);
        delete self->context;
    }
    PyTypeObject* type = Py_TYPE(object);
    type->tp_free(object);
    Py_DECREF(type);
}

// A raw value as the calibrators take it.
struct RawNumber {
    enum class Type : std::uint8_t { Signed, Unsigned, Real } type;
    union {
        std::int64_t i;
        std::uint64_t u;
        double d;
    };
};

// The number a raw Python value holds; false (no error set) for anything else: text, bytes,
// or an int beyond 64 bits.
bool raw_number(PyObject* raw, RawNumber* out) {
    if (PyFloat_Check(raw)) {
        out->type = RawNumber::Type::Real;
        out->d = PyFloat_AS_DOUBLE(raw);
        return true;
    }
    if (!PyLong_Check(raw)) return false;
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(raw, &overflow);
    if (overflow == 0) {
        if (value == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
        out->type = RawNumber::Type::Signed;
        out->i = value;
        return true;
    }
    if (overflow < 0) return false;
    const unsigned long long big = PyLong_AsUnsignedLongLong(raw);
    if (big == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    out->type = RawNumber::Type::Unsigned;
    out->u = big;
    return true;
}

// Calls `f` with the raw number as its own type.
template <class F>
auto with_number(const RawNumber& n, F&& f) {
    switch (n.type) {
        case RawNumber::Type::Signed: return f(n.i);
        case RawNumber::Type::Unsigned: return f(n.u);
        default: return f(n.d);
    }
}

// The engineering value of one raw value as a new reference; Py_None (a new reference to it)
// when it has none or the raw value is not a number a native calibrator takes; nullptr with
// an error set on failure.
PyObject* convert_one(const CalibrationObject* self, PyObject* raw, bool* missing) {
    if (self->kind == Kind::Context) {
        PyErr_SetString(PyExc_TypeError, "a context calibration converts values in a packet (EngineeringValues) only");
        return nullptr;
    }
    if (self->time != nullptr) {
        PyObject* value = time_value(*self->time, raw, nullptr);
        if (value == nullptr && !PyErr_Occurred()) {
            *missing = true;
            return Py_NewRef(Py_None);
        }
        return value;
    }
    RawNumber n;
    if (!raw_number(raw, &n)) {
        *missing = true;
        return Py_NewRef(Py_None);
    }
    switch (self->kind) {
        case Kind::Polynomial:
            return PyFloat_FromDouble(calibrate::polynomial(polynomial_of(self),
                                                            with_number(n, [](auto x) { return calibrate::as_double(x); })));
        case Kind::Spline: {
            double value = 0.0;
            const calibrate::Spline s = spline_of(self);
            if (with_number(n, [&](auto x) { return calibrate::spline(s, x, &value); }) != calibrate::Fault::None) {
                *missing = true;
                return Py_NewRef(Py_None);
            }
            return PyFloat_FromDouble(value);
        }
        case Kind::Enumeration: {
            const calibrate::Enumeration e = enumeration_of(self);
            const std::size_t at = with_number(n, [&](auto x) { return calibrate::enumeration_position(e, x); });
            if (at == calibrate::kNotListed) {
                *missing = true;
                return Py_NewRef(Py_None);
            }
            return Py_NewRef(PyTuple_GET_ITEM(self->labels, static_cast<Py_ssize_t>(at)));
        }
        case Kind::Boolean: {
            const bool truth = with_number(n, [](auto x) { return x != 0; });
            return Py_NewRef(PyTuple_GET_ITEM(self->labels, truth ? 1 : 0));
        }
        default:
            if (n.type == RawNumber::Type::Real) return Py_NewRef(raw);
            return PyFloat_FromDouble(with_number(n, [](auto x) { return calibrate::as_double(x); }));
    }
}

// calibration(raw): the engineering value of one raw value, or None where it has none.
PyObject* calibration_call(PyObject* object, PyObject* args, PyObject* kwargs) {
    PyObject* raw;
    static const char* keywords[] = {"raw", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:Calibration", const_cast<char**>(keywords), &raw)) return nullptr;
    bool missing = false;
    return convert_one(reinterpret_cast<CalibrationObject*>(object), raw, &missing);
}

// A buffer's item type, from its format ("<d", "=H", "q"...); ItemType::None for anything else.
layout::ItemType item_type_of(const Py_buffer& view) {
    const char* format = view.format != nullptr ? view.format : "B";
    if (*format == '@' || *format == '=' || (*format == '<' && PY_LITTLE_ENDIAN) || (*format == '>' && !PY_LITTLE_ENDIAN)) {
        ++format;
    }
    if (format[0] == '\0' || format[1] != '\0') return layout::ItemType::None;
    using layout::ItemType;
    const auto sized = [&](bool is_signed) {
        switch (view.itemsize) {
            case 1: return is_signed ? ItemType::Int8 : ItemType::UInt8;
            case 2: return is_signed ? ItemType::Int16 : ItemType::UInt16;
            case 4: return is_signed ? ItemType::Int32 : ItemType::UInt32;
            case 8: return is_signed ? ItemType::Int64 : ItemType::UInt64;
            default: return ItemType::None;
        }
    };
    switch (format[0]) {
        case 'b': case 'h': case 'i': case 'l': case 'q': case 'n': return sized(true);
        case 'B': case 'H': case 'I': case 'L': case 'Q': case 'N': return sized(false);
        case 'f': return view.itemsize == 4 ? ItemType::Float32 : ItemType::None;
        case 'd': return view.itemsize == 8 ? ItemType::Float64 : ItemType::None;
        default: return ItemType::None;
    }
}

// Calls `f` with the buffer's items as a typed pointer.
template <class F>
void with_items(layout::ItemType type, const void* data, F&& f) {
    using layout::ItemType;
    switch (type) {
        case ItemType::Int8: f(static_cast<const std::int8_t*>(data)); break;
        case ItemType::UInt8: f(static_cast<const std::uint8_t*>(data)); break;
        case ItemType::Int16: f(static_cast<const std::int16_t*>(data)); break;
        case ItemType::UInt16: f(static_cast<const std::uint16_t*>(data)); break;
        case ItemType::Int32: f(static_cast<const std::int32_t*>(data)); break;
        case ItemType::UInt32: f(static_cast<const std::uint32_t*>(data)); break;
        case ItemType::Int64: f(static_cast<const std::int64_t*>(data)); break;
        case ItemType::UInt64: f(static_cast<const std::uint64_t*>(data)); break;
        case ItemType::Float32: f(static_cast<const float*>(data)); break;
        default: f(static_cast<const double*>(data)); break;
    }
}

// The rows listed in a list of ints; nullptr with an error set.
PyObject* row_list(const std::vector<std::size_t>& rows) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(rows.size()));
    for (std::size_t i = 0; list != nullptr && i < rows.size(); ++i) {
        PyObject* row = PyLong_FromSize_t(rows[i]);
        if (row == nullptr) {
            Py_CLEAR(list);
            break;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), row);
    }
    return list;
}

// Makes the spline's or polynomial's table of `T`'s values, under the interpreter lock; false when
// there is no memory.
template <class T>
bool make_table(CalibrationObject* self, layout::ItemType type) {
    constexpr std::size_t entries = std::size_t{1} << (8 * sizeof(T));
    auto* values = static_cast<double*>(PyMem_Malloc(entries * sizeof(double)));
    auto* faults = static_cast<calibrate::Fault*>(PyMem_Malloc(entries * sizeof(calibrate::Fault)));
    std::unique_ptr<T[]> every(new (std::nothrow) T[entries]);
    if (values == nullptr || faults == nullptr || every == nullptr) {
        PyMem_Free(values);
        PyMem_Free(faults);
        return false;
    }
    for (std::size_t k = 0; k < entries; ++k) {
        every[k] = static_cast<T>(static_cast<std::int64_t>(k) + std::numeric_limits<T>::min());
    }
    std::size_t none = 0;
    if (self->kind == Kind::Spline) {
        none = calibrate::spline_column(spline_of(self), every.get(), entries, values, faults);
    } else {
        calibrate::polynomial_column(polynomial_of(self), every.get(), entries, values);
    }
    if (none == 0) {
        PyMem_Free(faults);  // every raw value has a value: the lookups need only the values
        faults = nullptr;
    }
    self->table_values = values;
    self->table_faults = faults;
    self->table_type = type;
    table_bytes += table_size(type);
    return true;
}

// The spline's or polynomial's table for a column of `count` items of `type`, made now if it has
// become worth making; false for none (then the column is computed). Under the interpreter lock.
bool table_for(CalibrationObject* self, layout::ItemType type, std::size_t count) {
#ifdef Py_GIL_DISABLED
    (void)self;  // without the interpreter lock to guard a table while it is made, columns are computed
    (void)type;
    (void)count;
    return false;
#else
    if ((self->kind != Kind::Spline && self->kind != Kind::Polynomial) || table_entries(type) == 0) return false;
    if (self->table_values != nullptr) return self->table_type == type;
    if (self->table_type != type) {  // counted per type: a spline over columns of two types starts again
        self->table_type = type;
        self->converted = 0;
    }
    self->converted += count;
    if (self->converted < 2 * table_entries(type) || table_bytes + table_size(type) > kTableBudget) return false;
    switch (type) {
        case layout::ItemType::Int8: return make_table<std::int8_t>(self, type);
        case layout::ItemType::UInt8: return make_table<std::uint8_t>(self, type);
        case layout::ItemType::Int16: return make_table<std::int16_t>(self, type);
        default: return make_table<std::uint16_t>(self, type);
    }
#endif
}

// The column of numbers of a polynomial, spline or float() over `count` items.
PyObject* number_column(CalibrationObject* self, layout::ItemType type, const void* items, std::size_t count,
                        std::vector<std::size_t>* missing) {
    void* memory = nullptr;
    PyObject* column = new_column(layout::ItemType::Float64, count, &memory);
    if (column == nullptr) return nullptr;
    auto* out = static_cast<double*>(memory);
    std::unique_ptr<calibrate::Fault[]> faults;
    if (self->kind == Kind::Spline) {
        faults.reset(new (std::nothrow) calibrate::Fault[count ? count : 1]);
        if (faults == nullptr) {
            Py_DECREF(column);
            return PyErr_NoMemory();
        }
    }
    std::size_t none = 0;
    const bool looked_up = table_for(self, type, count);
    const double* table_values = self->table_values;
    const calibrate::Fault* table_faults = self->table_faults;
    Py_BEGIN_ALLOW_THREADS
    with_items(type, items, [&](const auto* raw) {
        if constexpr (sizeof(*raw) <= 2 && std::is_integral_v<std::remove_cvref_t<decltype(*raw)>>) {
            if (looked_up && table_faults == nullptr) {
                for (std::size_t i = 0; i < count; ++i) out[i] = table_values[table_index(raw[i])];
                return;
            }
            if (looked_up) {
                for (std::size_t i = 0; i < count; ++i) {
                    const std::size_t k = table_index(raw[i]);
                    out[i] = table_values[k];
                    faults[i] = table_faults[k];
                    none += faults[i] != calibrate::Fault::None;
                }
                return;
            }
        }
        switch (self->kind) {
            case Kind::Polynomial: calibrate::polynomial_column(polynomial_of(self), raw, count, out); break;
            case Kind::Spline: none = calibrate::spline_column(spline_of(self), raw, count, out, faults.get()); break;
            default:
                for (std::size_t i = 0; i < count; ++i) out[i] = calibrate::as_double(calibrate::widened(raw[i]));
        }
    });
    Py_END_ALLOW_THREADS
    for (std::size_t i = 0; none != 0 && i < count; ++i) {
        if (faults[i] != calibrate::Fault::None) missing->push_back(i);
    }
    return column;
}

// The list of labels of an enumeration or boolean over `count` items (None where there is none),
// each row's label found and put in its place in one pass.
PyObject* label_column(const CalibrationObject* self, layout::ItemType type, const void* items, std::size_t count,
                       std::vector<std::size_t>* missing) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(count));
    if (list == nullptr) return nullptr;
    const auto put = [&](std::size_t i, std::size_t position) {
        PyObject* label = Py_None;
        if (position == calibrate::kNotListed) {
            missing->push_back(i);
        } else {
            label = PyTuple_GET_ITEM(self->labels, static_cast<Py_ssize_t>(position));
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), Py_NewRef(label));
    };
    with_items(type, items, [&](const auto* raw) {
        if (self->kind == Kind::Boolean) {
            for (std::size_t i = 0; i < count; ++i) put(i, raw[i] != 0);
        } else {
            const calibrate::Enumeration e = enumeration_of(self);
            for (std::size_t i = 0; i < count; ++i) put(i, calibrate::enumeration_position(e, calibrate::widened(raw[i])));
        }
    });
    return list;
}

// Adds the counts of one column of raw values to `sums`; false (no error set) when the column is
// left to the NumPy code: not a one-dimensional buffer of numbers, float32 (which NumPy counts in
// float32), not `count` long, or a sum beyond int64.
bool add_time_counts(const times::CountScale& scale, PyObject* raw, std::size_t count, std::int64_t* sums,
                     std::uint8_t* bad) {
    Py_buffer view;
    if (PyObject_GetBuffer(raw, &view, PyBUF_FORMAT | PyBUF_C_CONTIGUOUS) < 0) {
        PyErr_Clear();
        return false;
    }
    const layout::ItemType type = item_type_of(view);
    const auto n = view.itemsize > 0 ? static_cast<std::size_t>(view.len / view.itemsize) : 0;
    bool ok = view.ndim == 1 && type != layout::ItemType::None && type != layout::ItemType::Float32 &&
              n == count;
    if (ok) {
        Py_BEGIN_ALLOW_THREADS
        with_items(type, view.buf, [&](const auto* items) { ok = times::add_counts(scale, items, n, sums, bad); });
        Py_END_ALLOW_THREADS
    }
    PyBuffer_Release(&view);
    return ok;
}

// The column of a time's instants (ns from 1970 UTC) or durations (ns) as (values, rows out of
// range, the latest civil instant or None), or None where the column is left to the NumPy code
// (see add_time_counts; also a leap-second table replaced since the calibration was made, and a
// sum of counts of a time offset from others that reaches the range's end). `raw` is the column,
// or for a time offset from others the tuple of its column and theirs, nearest first.
PyObject* time_column(const TimeConversion& t, PyObject* raw) {
    PyObject* const* columns = &raw;
    std::size_t parts = 1;
    if (t.link_count != 0) {
        if (!PyTuple_Check(raw) || static_cast<std::size_t>(PyTuple_GET_SIZE(raw)) != t.link_count + 1) {
            PyErr_Format(PyExc_TypeError, "a time offset from %zu others needs a tuple of %zu columns", t.link_count,
                         t.link_count + 1);
            return nullptr;
        }
        columns = &PyTuple_GET_ITEM(raw, 0);
        parts = t.link_count + 1;
    }
    if (t.table != nullptr) {
        PyObject* current = PyDict_GetItemWithError(t.holder, t.key);
        if (current == nullptr && PyErr_Occurred()) return nullptr;
        if (current != t.table) Py_RETURN_NONE;
    }
    const Py_ssize_t length = PyObject_Length(columns[0]);
    if (length < 0) {
        PyErr_Clear();
        Py_RETURN_NONE;
    }
    const auto count = static_cast<std::size_t>(length);
    void* memory = nullptr;
    PyObject* column = new_column(layout::ItemType::Int64, count, &memory);
    if (column == nullptr) return nullptr;
    auto* sums = static_cast<std::int64_t*>(memory);
    std::unique_ptr<std::uint8_t[]> bad(new (std::nothrow) std::uint8_t[count ? count : 1]());
    if (bad == nullptr) {
        Py_DECREF(column);
        return PyErr_NoMemory();
    }
    std::fill(sums, sums + count, 0);
    bool ok = true;
    for (std::size_t k = 0; ok && k < parts; ++k) {
        ok = add_time_counts(k == 0 ? t.scale : t.links[k - 1].scale, columns[k], count, sums, bad.get());
    }
    for (std::size_t i = 0; ok && parts > 1 && i < count; ++i) {
        ok = -times::kLimit < sums[i] && sums[i] < times::kLimit;  // else NumPy's row-by-row path
    }
    times::ColumnReport report;
    const times::LeapTable* leaps = t.table != nullptr ? &t.leaps : nullptr;
    if (ok) ok = times::instants(t.relative, t.origin, leaps, sums, bad.get(), count, &report);
    if (!ok) {
        Py_DECREF(column);
        Py_RETURN_NONE;
    }
    std::vector<std::size_t> missing;
    try {
        for (std::size_t i = 0; report.missing != 0 && i < count; ++i) {
            if (bad[i] != 0) missing.push_back(i);
        }
    } catch (const std::bad_alloc&) {
        Py_DECREF(column);
        return PyErr_NoMemory();
    }
    PyObject* rows = row_list(missing);
    PyObject* latest = leaps != nullptr && count != 0 ? PyLong_FromLongLong(report.latest) : Py_NewRef(Py_None);
    PyObject* result = rows != nullptr && latest != nullptr ? PyTuple_Pack(3, column, rows, latest) : nullptr;
    Py_DECREF(column);
    Py_XDECREF(rows);
    Py_XDECREF(latest);
    return result;
}

// calibration.column(raw): (values, rows without a value).
PyObject* calibration_column(PyObject* object, PyObject* raw) {
    auto* self = reinterpret_cast<CalibrationObject*>(object);
    if (self->time != nullptr) return time_column(*self->time, raw);
    if (self->kind == Kind::Context) {
        PyErr_SetString(PyExc_TypeError, "a context calibration converts values in a packet (EngineeringValues) only");
        return nullptr;
    }
    Py_buffer view;
    if (PyObject_GetBuffer(raw, &view, PyBUF_FORMAT | PyBUF_C_CONTIGUOUS) < 0) return nullptr;
    const layout::ItemType type = item_type_of(view);
    if (view.ndim != 1 || type == layout::ItemType::None) {
        PyErr_Format(PyExc_TypeError, "column() needs a one-dimensional buffer of numbers, not format '%s'",
                     view.format != nullptr ? view.format : "B");
        PyBuffer_Release(&view);
        return nullptr;
    }
    const auto count = static_cast<std::size_t>(view.len / view.itemsize);
    std::vector<std::size_t> missing;
    PyObject* values = nullptr;
    try {
        values = self->kind == Kind::Enumeration || self->kind == Kind::Boolean
                     ? label_column(self, type, view.buf, count, &missing)
                     : number_column(self, type, view.buf, count, &missing);
    } catch (const std::bad_alloc&) {
        Py_CLEAR(values);
        PyErr_NoMemory();
    }
    PyBuffer_Release(&view);
    if (values == nullptr) return nullptr;
    PyObject* rows = row_list(missing);
    if (rows == nullptr) {
        Py_DECREF(values);
        return nullptr;
    }
    PyObject* result = PyTuple_Pack(2, values, rows);
    Py_DECREF(values);
    Py_DECREF(rows);
    return result;
}

PyMethodDef calibration_methods[] = {
    {"column", calibration_column, METH_O,
     "column($self, raw, /)\n--\n\n"
     "The engineering values of a column of raw values (a one-dimensional buffer of integers\n"
     "or floats), as (values, missing): values is a Column of floats for a polynomial, spline\n"
     "or float(), a list of labels for an enumeration or boolean; missing lists the rows that\n"
     "have no engineering value (NaN or None there). A time gives (instants or durations in\n"
     "nanoseconds, rows out of range, the latest UTC instant of an atomic time or None), or None\n"
     "where it leaves the column to the caller."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot calibration_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(calibration_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(calibration_dealloc)},
    {Py_tp_call, reinterpret_cast<void*>(calibration_call)},
    {Py_tp_methods, calibration_methods},
    {Py_tp_doc, const_cast<char*>(
        "Calibration(kind, ...)\n--\n\n"
        "A raw-to-engineering conversion run natively: Calibration('polynomial', coefficients)\n"
        "(by exponent), Calibration('spline', raws, calibrateds, order, extrapolate) (order 0\n"
        "or 1, raws rising), Calibration('enumeration', {value: label}),\n"
        "Calibration('boolean', false_text, true_text) or Calibration('float'). Called with a\n"
        "raw value it gives the engineering value, or None where there is none.\n"
        "Calibration('context', contexts, default, operands) chooses among Calibrations by the\n"
        "packet's values, in EngineeringValues only (see context_values.hpp).")},
    {0, nullptr},
};

PyType_Spec calibration_spec = {
    "bitrove_xtce._native.Calibration", sizeof(CalibrationObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    calibration_slots,
};

// EngineeringValues(converters): called with a packet's raw values (a dict), the dict of its
// engineering values, or None when some value has none.
struct ValuesObject {
    PyObject_HEAD
    PyObject* converters;  // dict: name -> Calibration, None (the raw value itself), or a callable
    vectorcallfunc vectorcall;
};

PyObject* values_vectorcall(PyObject* object, PyObject* const* args, std::size_t nargsf, PyObject* kwnames);

PyObject* values_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"converters", nullptr};
    PyObject* converters;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O!:EngineeringValues", const_cast<char**>(keywords), &PyDict_Type,
                                     &converters)) {
        return nullptr;
    }
    auto* self = reinterpret_cast<ValuesObject*>(type->tp_alloc(type, 0));
    if (self == nullptr) return nullptr;
    self->converters = Py_NewRef(converters);
    self->vectorcall = values_vectorcall;
    return reinterpret_cast<PyObject*>(self);
}

int values_traverse(PyObject* object, visitproc visit, void* arg) {
    auto* self = reinterpret_cast<ValuesObject*>(object);
    Py_VISIT(self->converters);
    Py_VISIT(Py_TYPE(object));
    return 0;
}

int values_clear(PyObject* object) {
    Py_CLEAR(reinterpret_cast<ValuesObject*>(object)->converters);
    return 0;
}

void values_dealloc(PyObject* object) {
    PyObject_GC_UnTrack(object);
    values_clear(object);
    PyTypeObject* type = Py_TYPE(object);
    type->tp_free(object);
    Py_DECREF(type);
}

// Strong references released when a loop step ends, whichever way it ends: a converter made by Python
// code, and the name and value that code might otherwise free from under the step.
struct HeldConverter {
    PyObject* object = nullptr;
    PyObject* name = nullptr;
    PyObject* value = nullptr;
    HeldConverter() = default;
    HeldConverter(const HeldConverter&) = delete;
    HeldConverter& operator=(const HeldConverter&) = delete;
    ~HeldConverter() {
        Py_XDECREF(object);
        Py_XDECREF(name);
        Py_XDECREF(value);
    }
};

// The engineering values of one packet's raw values.
PyObject* packet_values(const ValuesObject* self, PyObject* raw) {
    if (!PyDict_Check(raw)) {
        PyErr_Format(PyExc_TypeError, "raw values must be a dict, not %s", Py_TYPE(raw)->tp_name);
        return nullptr;
    }
    PyObject* out = PyDict_Copy(raw);
    if (out == nullptr) return nullptr;
    Py_ssize_t position = 0;
    PyObject* name;
    PyObject* value;
    while (PyDict_Next(raw, &position, &name, &value)) {
        PyObject* converter = PyDict_GetItemWithError(self->converters, name);
        // A converter made on a dict subclass's first lookup (__missing__) is held until this name is done.
        HeldConverter made;
        if (converter == nullptr && !PyErr_Occurred() && !PyDict_CheckExact(self->converters)) {
            made.name = Py_NewRef(name);
            made.value = Py_NewRef(value);
            made.object = PyObject_GetItem(self->converters, name);
            converter = made.object;
        }
        if (converter == nullptr) {
            if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, name);
            Py_DECREF(out);
            return nullptr;
        }
        if (converter == Py_None) continue;
        PyObject* in_context = nullptr;  // the context calibration that chose `converter`: where that has no value, Python decides
        if (Py_IS_TYPE(converter, calibration_type) && reinterpret_cast<CalibrationObject*>(converter)->context) {
            const ContextConversion& c = *reinterpret_cast<CalibrationObject*>(converter)->context;
            const Py_ssize_t choice = context_choice(c, raw);
            if (choice == -2) {
                Py_DECREF(out);
                return nullptr;
            }
            // Undecided here: the Calibration itself stands in the value's place, for the Python pass.
            PyObject* chosen = choice == -1 ? converter : PyTuple_GET_ITEM(c.calibrations, choice);
            if (chosen == Py_None) continue;  // the raw value itself, copied already
            if (chosen == converter) {
                if (PyDict_SetItem(out, name, converter) < 0) {
                    Py_DECREF(out);
                    return nullptr;
                }
                continue;
            }
            in_context = converter;
            converter = chosen;
        }
        PyObject* engineering = nullptr;
        const TimeConversion* time =
            Py_IS_TYPE(converter, calibration_type) ? reinterpret_cast<CalibrationObject*>(converter)->time : nullptr;
        if (time != nullptr) {
            // A time reads the counts it is offset from in the packet; one the core does not convert
            // goes to the type's Python converter, whose warnings and errors are the package's.
            engineering = time_value(*time, value, raw);
            if (engineering == nullptr && !PyErr_Occurred()) {
                if (time->fallback == Py_None) {
                    Py_DECREF(out);
                    Py_RETURN_NONE;
                }
                converter = time->fallback;
            }
        }
        if (time != nullptr && (engineering != nullptr || PyErr_Occurred())) {
            // converted natively (or failed), stored below
        } else if (Py_IS_TYPE(converter, calibration_type)) {
            bool missing = false;
            engineering = convert_one(reinterpret_cast<CalibrationObject*>(converter), value, &missing);
            if (engineering == value) {  // float() of a float: the copied entry holds it already
                Py_DECREF(engineering);
                continue;
            }
            if (missing && in_context != nullptr) {
                Py_XDECREF(engineering);
                engineering = Py_NewRef(in_context);
            } else if (missing) {
                Py_XDECREF(engineering);
                Py_DECREF(out);
                Py_RETURN_NONE;
            }
        } else {
            // Python code may change the dicts: the name, value and converter stay held meanwhile.
            Py_INCREF(name);
            Py_INCREF(value);
            Py_INCREF(converter);
            engineering = PyObject_CallOneArg(converter, value);
            const int stored = engineering != nullptr ? PyDict_SetItem(out, name, engineering) : -1;
            Py_DECREF(converter);
            Py_DECREF(value);
            Py_DECREF(name);
            Py_XDECREF(engineering);
            if (stored < 0) {
                Py_DECREF(out);
                return nullptr;
            }
            continue;
        }
        if (engineering == nullptr || PyDict_SetItem(out, name, engineering) < 0) {
            Py_XDECREF(engineering);
            Py_DECREF(out);
            return nullptr;
        }
        Py_DECREF(engineering);
    }
    return out;
}

PyObject* values_vectorcall(PyObject* object, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (nargs != 1 || (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) != 0)) {
        PyErr_SetString(PyExc_TypeError, "EngineeringValues takes one positional argument, the raw values");
        return nullptr;
    }
    return packet_values(reinterpret_cast<ValuesObject*>(object), args[0]);
}

PyMemberDef values_members[] = {
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(ValuesObject, vectorcall), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot values_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(values_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(values_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(values_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(values_clear)},
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_members, values_members},
    {Py_tp_doc, const_cast<char*>(
        "EngineeringValues(converters)\n--\n\n"
        "Called with one packet's raw values (a dict), gives the dict of its engineering values in\n"
        "one pass: `converters` maps each name to a Calibration, to None (the raw value is the\n"
        "engineering value) or to a function of the raw value; a dict subclass is asked (its\n"
        "__missing__) for a name it does not hold yet. None instead of a dict when a\n"
        "Calibration finds no engineering value for some raw value; KeyError for a name that\n"
        "`converters` does not hold; what a function raises passes through.")},
    {0, nullptr},
};

PyType_Spec values_spec = {
    "bitrove_xtce._native.EngineeringValues", sizeof(ValuesObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL, values_slots,
};

}  // namespace

bool is_calibration(PyObject* object) { return Py_IS_TYPE(object, calibration_type); }

PyObject* calibrated_value(PyObject* calibration, PyObject* raw, bool* missing) {
    return convert_one(reinterpret_cast<CalibrationObject*>(calibration), raw, missing);
}

int add_calibration_types(PyObject* module) {
    PyObject* type = PyType_FromSpec(&calibration_spec);
    if (type == nullptr) return -1;
    calibration_type = reinterpret_cast<PyTypeObject*>(type);
    Py_INCREF(type);  // the module holds one reference, the module-level pointer another
    if (PyModule_AddObject(module, "Calibration", type) < 0) {
        Py_DECREF(type);
        return -1;
    }
    PyObject* values = PyType_FromSpec(&values_spec);
    if (values == nullptr) return -1;
    if (PyModule_AddObject(module, "EngineeringValues", values) < 0) {
        Py_DECREF(values);
        return -1;
    }
    return 0;
}

}  // namespace bitrove::xtce
