// Context calibrators chosen in the native pass: builds the core's match trees from Python's
// description and evaluates them on one packet's values, fetching each operand only when the
// evaluation reaches it.
#include "xtce/context_values.hpp"

#include <new>

#include "xtce/calibration_object.hpp"

namespace bitrove::xtce {

namespace {

using context::Value;

// The comparable value of a Python object: exact ints (and bools) of 64 bits, floats and strs;
// Type::Other for anything else, which the core refuses (the Python path then compares it).
Value value_of(PyObject* object) {
    // Starts as Other and changes only once a conversion has succeeded, so every failure below
    // falls through to that answer. The exact type checks keep out subclasses, which may define
    // their own comparison; bool cannot be subclassed.
    Value v;
    v.type = Value::Type::Other;
    if (PyFloat_CheckExact(object)) {
        v.type = Value::Type::Real;
        v.d = PyFloat_AS_DOUBLE(object);
    } else if (PyLong_CheckExact(object) || PyBool_Check(object)) {
        // `overflow` gives the direction: 2**63 is too large for signed and is retried as
        // Unsigned, 2**64 fails there too and stays Other, and anything below -2**63 stays Other
        // at once.
        int overflow = 0;
        const long long i = PyLong_AsLongLongAndOverflow(object, &overflow);
        if (overflow == 0 && !(i == -1 && PyErr_Occurred())) {
            v.type = Value::Type::Signed;
            v.i = i;
        } else if (overflow > 0) {
            const unsigned long long u = PyLong_AsUnsignedLongLong(object);
            if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
                v.type = Value::Type::Unsigned;
                v.u = u;
            }
        }
        // Drops the OverflowError a failed unsigned conversion leaves, since Other is an answer
        // here and not an error.
        PyErr_Clear();
    } else if (PyUnicode_CheckExact(object)) {
        Py_ssize_t size = 0;
        // The view points into the UTF-8 text cached by the str, so a Text value is valid only
        // while that object is alive.
        const char* text = PyUnicode_AsUTF8AndSize(object, &size);
        if (text != nullptr) {
            v.type = Value::Type::Text;
            v.text = std::string_view(text, static_cast<std::size_t>(size));
        } else {
            PyErr_Clear();  // lone surrogates: not UTF-8, left to Python
        }
    }
    return v;
}

// Reads without a bounds or type check, so the caller must have checked the tuple and its size. A
// failed conversion gives -1 with an exception set.
long item_long(PyObject* tuple, Py_ssize_t i) {
    return PyLong_AsLong(PyTuple_GET_ITEM(tuple, i));
}

// Appends one context's match tree to the node array shared by all contexts and records where it
// begins: trees of 3 and 1 nodes get starts 0 and 3. Only single fields are checked here; fill()
// checks the tree as a whole.
bool add_nodes(ContextConversion* c, PyObject* nodes) {
    PyObject* items = PySequence_Tuple(nodes);
    if (items == nullptr) return false;
    const std::size_t start = c->nodes.size();
    c->starts.push_back(start);
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items); ++i) {
        PyObject* node = PyTuple_GET_ITEM(items, i);
        if (!PyTuple_Check(node) || PyTuple_GET_SIZE(node) != 5) {
            PyErr_SetString(PyExc_TypeError, "a match node must be a tuple (kind, op, left, right, size)");
            Py_DECREF(items);
            return false;
        }
        long f[5];
        // All five fields are read before one test for an exception. A genuine -1 raises none and
        // is turned away by the range check.
        for (Py_ssize_t k = 0; k < 5; ++k) f[k] = item_long(node, k);
        if (PyErr_Occurred()) {
            Py_DECREF(items);
            return false;
        }
        // This must come before the casts, which would otherwise make enumerators that do not
        // exist or cut a long down to 32 bits. The upper limit, 2**28 - 1, fits std::uint32_t.
        if (f[0] < 0 || f[0] > 2 || f[1] < 0 || f[1] > 5 || f[2] < 0 || f[3] < 0 || f[4] < 1 ||
            f[2] > 0xFFFFFFF || f[3] > 0xFFFFFFF || f[4] > 0xFFFFFFF) {
            PyErr_SetString(PyExc_ValueError, "a match node's fields are out of range");
            Py_DECREF(items);
            return false;
        }
        context::Node n;
        n.kind = static_cast<context::Node::Kind>(f[0]);
        n.op = static_cast<context::Op>(f[1]);
        n.left = static_cast<std::uint32_t>(f[2]);
        n.right = static_cast<std::uint32_t>(f[3]);
        n.size = static_cast<std::uint32_t>(f[4]);
        c->nodes.push_back(n);
    }
    Py_DECREF(items);
    return true;
}

// Takes (0, constant), (1, name) for a raw value or (2, name, Calibration or None) for a
// calibrated one, and appends it. Its position in `slots` is the number by which evaluation asks
// for it.
bool add_operand(ContextConversion* c, PyObject* spec) {
    if (!PyTuple_Check(spec) || PyTuple_GET_SIZE(spec) < 2) {
        PyErr_SetString(PyExc_TypeError, "an operand must be a tuple (source, ...)");
        return false;
    }
    const long source = item_long(spec, 0);
    if (source == -1 && PyErr_Occurred()) return false;
    ContextOperand o;
    PyObject* second = PyTuple_GET_ITEM(spec, 1);
    if (source == 0 && PyTuple_GET_SIZE(spec) == 2) {
        o.constant = value_of(second);
        // An unusable constant, such as 2**64, is refused while building, whereas the same value
        // found in a packet only becomes Other.
        if (o.constant.type == Value::Type::Other) {
            PyErr_Format(PyExc_TypeError, "a constant must be an int of 64 bits, a float or a str, not %R", second);
            return false;
        }
    } else if ((source == 1 && PyTuple_GET_SIZE(spec) == 2) || (source == 2 && PyTuple_GET_SIZE(spec) == 3)) {
        if (!PyUnicode_Check(second)) {
            PyErr_SetString(PyExc_TypeError, "an operand's parameter name must be a str");
            return false;
        }
        // The name, the calibration and the text of a constant are kept alive by the tuple in
        // c->operands, so that tuple must last as long as the slots.
        o.name = second;
        o.source = source == 1 ? ContextOperand::Source::Raw : ContextOperand::Source::Calibrated;
        if (source == 2) {
            PyObject* calibration = PyTuple_GET_ITEM(spec, 2);
            if (calibration != Py_None && !is_calibration(calibration)) {
                PyErr_SetString(PyExc_TypeError, "a calibrated operand needs a Calibration or None");
                return false;
            }
            o.calibration = calibration == Py_None ? nullptr : calibration;
        }
    } else {
        PyErr_Format(PyExc_ValueError, "no operand %R", spec);
        return false;
    }
    // kMaxOperands sizes the arrays in context_choice, and Operands marks each slot with one bit
    // of a 64-bit word, so the limit must not be raised above 64.
    if (c->slots.size() == kMaxOperands) {
        PyErr_Format(PyExc_ValueError, "a context calibration takes at most %zu operands", kMaxOperands);
        return false;
    }
    c->slots.push_back(o);
    return true;
}

// Operands are built first because checking a tree needs the number of slots. What was stored
// before a failure stays in `c` for context_conversion_free.
bool fill(ContextConversion* c, PyObject* contexts, PyObject* fallback, PyObject* operands) {
    c->operands = PySequence_Tuple(operands);
    if (c->operands == nullptr) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(c->operands); ++i) {
        if (!add_operand(c, PyTuple_GET_ITEM(c->operands, i))) return false;
    }
    PyObject* items = PySequence_Tuple(contexts);
    if (items == nullptr) return false;
    const Py_ssize_t n = PyTuple_GET_SIZE(items);
    // One entry per context in order, then the default at index n, matching the index
    // context_choice returns. Entries not yet filled are null, which a tuple tolerates when it is
    // freed early.
    c->calibrations = PyTuple_New(n + 1);
    if (c->calibrations == nullptr) {
        Py_DECREF(items);
        return false;
    }
    bool ok = true;
    for (Py_ssize_t i = 0; ok && i < n; ++i) {
        PyObject* item = PyTuple_GET_ITEM(items, i);
        if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) {
            PyErr_SetString(PyExc_TypeError, "a context must be a tuple (nodes, Calibration or None)");
            ok = false;
            break;
        }
        PyObject* calibration = PyTuple_GET_ITEM(item, 1);
        if (calibration != Py_None && !is_calibration(calibration)) {
            PyErr_SetString(PyExc_TypeError, "a context's calibration must be a Calibration or None");
            ok = false;
            break;
        }
        // PyTuple_SET_ITEM takes over a reference, and the one in `item` is only borrowed, hence
        // the new one.
        PyTuple_SET_ITEM(c->calibrations, i, Py_NewRef(calibration));
        ok = add_nodes(c, PyTuple_GET_ITEM(item, 0));
        // Checks just the nodes add_nodes has appended, from the last start to the end.
        // context_choice evaluates from that same start without any further check.
        if (ok && !context::valid(c->nodes.data() + c->starts.back(), c->nodes.size() - c->starts.back(),
                                  c->slots.size())) {
            PyErr_Format(PyExc_ValueError, "context %zd's match is not a well-made tree over %zu operands", i,
                         c->slots.size());
            ok = false;
        }
    }
    Py_DECREF(items);
    if (!ok) return false;
    if (fallback != Py_None && !is_calibration(fallback)) {
        PyErr_SetString(PyExc_TypeError, "the default calibration must be a Calibration or None");
        return false;
    }
    PyTuple_SET_ITEM(c->calibrations, n, Py_NewRef(fallback));
    return true;
}

}  // namespace

bool context_conversion_from_args(ContextConversion* c, PyObject* args) {
    const char* kind;
    PyObject* contexts;
    PyObject* fallback;
    PyObject* operands;
    if (!PyArg_ParseTuple(args, "sOOO:Calibration", &kind, &contexts, &fallback, &operands)) return false;
    // The vectors may throw std::bad_alloc, which must not travel up through the interpreter's C
    // frames, so it becomes a MemoryError.
    try {
        return fill(c, contexts, fallback, operands);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return false;
    }
}

// Py_CLEAR nulls each pointer, so a second call does nothing. After this the slots must not be
// used, as their names and calibrations were kept alive by `operands`.
void context_conversion_free(ContextConversion* c) {
    Py_CLEAR(c->calibrations);
    Py_CLEAR(c->operands);
}

namespace {

// The operands of one packet, each fetched when the evaluation first reaches it; holds the
// calibrated values whose text the core reads.
class Operands {
public:
    // Only the slots in use are nulled, and the destructor walks the same range, so the rest of
    // the caller's array is never read.
    Operands(const ContextConversion& c, PyObject* packet, Value* values, PyObject** held)
        : c_(c), packet_(packet), values_(values), held_(held) {
        for (std::size_t i = 0; i < c.slots.size(); ++i) held_[i] = nullptr;
    }
    ~Operands() {
        for (std::size_t i = 0; i < c_.slots.size(); ++i) Py_XDECREF(held_[i]);
    }
    Operands(const Operands&) = delete;
    Operands& operator=(const Operands&) = delete;

    // True once a fetch has raised; the Python exception is then still pending and the outcome of
    // the evaluation means nothing.
    bool failed() const { return failed_; }

    // Called by the core for each operand it reaches. The result is kept in values_, so an operand
    // shared by several contexts is fetched and calibrated once per packet.
    const Value& operator()(std::uint32_t slot) {
        Value& v = values_[slot];
        if (fetched(slot)) return v;
        const ContextOperand& o = c_.slots[slot];
        // Marked before the fetch, so that a missing or failed operand is remembered too and not
        // tried again.
        mark(slot);
        if (o.source == ContextOperand::Source::Constant) return v = o.constant;
        v = Value{};  // Missing until found
        // The reference is borrowed from the packet, which must keep the object while its text may
        // still be read. Null without an exception means the parameter is absent, and the value
        // stays Missing.
        PyObject* raw = PyDict_GetItemWithError(packet_, o.name);
        if (raw == nullptr) {
            if (PyErr_Occurred()) fail(&v);
            return v;
        }
        // A calibrated operand given None as its calibration compares the raw value.
        if (o.source == ContextOperand::Source::Raw || o.calibration == nullptr) return v = value_of(raw);
        bool missing = false;
        PyObject* value = calibrated_value(o.calibration, raw, &missing);
        if (value == nullptr) {
            fail(&v);
            return v;
        }
        // Held until the packet is done, because `v` may view this object's text. The None
        // returned for a missing value is a new reference too and is released the same way.
        held_[slot] = value;
        if (!missing) v = value_of(value);  // else Missing: it has no calibrated value
        return v;
    }

private:
    bool fetched(std::uint32_t slot) const { return (seen_ >> slot) & 1; }
    void mark(std::uint32_t slot) { seen_ |= std::uint64_t{1} << slot; }
    // Type::Other makes the core refuse the comparison, while the flag tells context_choice that
    // this refusal comes from an exception.
    void fail(Value* v) {
        failed_ = true;
        v->type = Value::Type::Other;
    }

    const ContextConversion& c_;
    PyObject* packet_;
    Value* values_;
    PyObject** held_;
    std::uint64_t seen_ = 0;
    bool failed_ = false;
};

}  // namespace

// Returns the index of the first context whose match holds, the number of contexts when none does,
// -1 when the core cannot decide, or -2 with a Python exception set.
Py_ssize_t context_choice(const ContextConversion& c, PyObject* packet) {
    // Both arrays are declared before `operands` so that they outlive it: its destructor still
    // reads `held`.
    Value values[kMaxOperands];
    PyObject* held[kMaxOperands];
    Operands operands(c, packet, values, held);
    const std::size_t contexts = c.starts.size();
    for (std::size_t k = 0; k < contexts; ++k) {
        const context::Outcome outcome = context::evaluate(c.nodes.data() + c.starts[k], operands);
        // Tested before the outcome's own error, since a failed fetch also ends in a refusal, and
        // returning -1 would leave the exception pending unannounced.
        if (operands.failed()) return -2;
        if (outcome.error != context::Error::None) return -1;
        // Later contexts are not evaluated, so operands used only by them are never fetched.
        if (outcome.holds) return static_cast<Py_ssize_t>(k);
    }
    // With 2 contexts this is 2, the position of the default in c.calibrations.
    return static_cast<Py_ssize_t>(contexts);
}

}  // namespace bitrove::xtce
