// table_rows: rows of a table as the bytes of text lines, numbers written natively as repr()
// writes them; the JSON Lines and CSV writers' inner loop.
#include <bit>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/number_text/number_text.hpp"
#include "xtce/arguments.hpp"
#include "xtce/parts.hpp"

namespace bitrove::xtce {

namespace {

using number_text::Column;
using number_text::NumberKind;

// The number kind of a buffer's struct format with `itemsize`, or false for any other
// (non-native byte order, bool, half floats, records).
bool number_kind(const char* format, Py_ssize_t itemsize, NumberKind& kind) {
    if (format == nullptr) return false;
    // At most one order mark is skipped. '>' and '!' are not, so ">d" still has two characters at
    // the next test and is refused on every host.
    if (*format == '@' || *format == '=' || (*format == '<' && std::endian::native == std::endian::little)) ++format;
    // Exactly one letter may remain: "d" passes, while "2d" and "dd" do not.
    if (format[0] == '\0' || format[1] != '\0') return false;
    struct Entry { char letter; Py_ssize_t size; NumberKind kind; };
    // 'l' and 'L' stand twice because a C long has 4 or 8 bytes depending on the platform; the
    // itemsize picks the row, so 'l' with 4 gives Int32.
    static constexpr Entry kinds[] = {
        {'b', 1, NumberKind::Int8},    {'h', 2, NumberKind::Int16},   {'i', 4, NumberKind::Int32},
        {'l', 8, NumberKind::Int64},   {'q', 8, NumberKind::Int64},   {'l', 4, NumberKind::Int32},
        {'B', 1, NumberKind::UInt8},   {'H', 2, NumberKind::UInt16},  {'I', 4, NumberKind::UInt32},
        {'L', 8, NumberKind::UInt64},  {'Q', 8, NumberKind::UInt64},  {'L', 4, NumberKind::UInt32},
        {'f', 4, NumberKind::Float32}, {'d', 8, NumberKind::Float64},
    };
    for (const Entry& entry : kinds) {
        if (entry.letter == *format && entry.size == itemsize) {
            kind = entry.kind;
            return true;
        }
    }
    return false;
}

// Releases the buffers a call took.
struct Buffers {
    std::vector<Py_buffer> views;
    ~Buffers() {
        // Runs on each way out of the try block in table_rows, so the early returns there need no
        // release of their own.
        for (Py_buffer& view : views) PyBuffer_Release(&view);
    }
};

// The UTF-8 text of a str, or false with an exception set.
bool utf8(PyObject* object, std::string_view& text, const char* what) {
    if (!PyUnicode_Check(object)) {
        PyErr_Format(PyExc_TypeError, "%s must be a str, not %s", what, Py_TYPE(object)->tp_name);
        return false;
    }
    Py_ssize_t size = 0;
    // The bytes belong to the str, which caches them, so `text` is valid only while that object
    // lives. A lone surrogate makes the call fail with UnicodeEncodeError.
    const char* data = PyUnicode_AsUTF8AndSize(object, &size);
    if (data == nullptr) return false;
    text = std::string_view(data, static_cast<std::size_t>(size));
    return true;
}

// table_rows(columns, between, end, start, stop, quote_non_finite) -> bytes.
PyObject* table_rows(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const parameters[] = {"columns", "between", "end", "start", "stop", "quote_non_finite"};
    PyObject* values[6] = {};
    if (!parse_arguments("table_rows", parameters, 6, 6, args, nargs, kwnames, values)) return nullptr;
    if (!PyList_Check(values[0]) || !PyList_Check(values[1])) {
        PyErr_SetString(PyExc_TypeError, "columns and between must be lists");
        return nullptr;
    }
    const Py_ssize_t count = PyList_GET_SIZE(values[0]);
    if (PyList_GET_SIZE(values[1]) != count) {
        PyErr_SetString(PyExc_ValueError, "between must hold one text per column");
        return nullptr;
    }
    const Py_ssize_t start = PyLong_AsSsize_t(values[3]);
    if (start == -1 && PyErr_Occurred()) return nullptr;
    const Py_ssize_t stop = PyLong_AsSsize_t(values[4]);
    if (stop == -1 && PyErr_Occurred()) return nullptr;
    // stop equal to start passes and gives zero rows. With start not negative, stop - start cannot
    // overflow.
    if (start < 0 || stop < start) {
        PyErr_Format(PyExc_ValueError, "rows %zd to %zd are not a range", start, stop);
        return nullptr;
    }
    const int quote = PyObject_IsTrue(values[5]);
    if (quote < 0) return nullptr;
    const auto rows = static_cast<std::size_t>(stop - start);
    std::string_view end;
    if (!utf8(values[2], end, "end")) return nullptr;
    // The vectors, the string and new may throw bad_alloc, which has to become a MemoryError here
    // because no C++ exception may pass through the interpreter's C frames.
    try {
        Buffers buffers;
        // Room for every column up front keeps push_back from allocating, and so from throwing
        // between taking a buffer and recording it for release.
        buffers.views.reserve(static_cast<std::size_t>(count));
        std::vector<std::string_view> between(static_cast<std::size_t>(count));
        std::vector<Column> columns(static_cast<std::size_t>(count));
        // Owns the views of the text columns. Growing the outer vector moves the pointers but not
        // the arrays, so a column.texts set earlier stays valid.
        std::vector<std::unique_ptr<std::string_view[]>> texts;
        for (Py_ssize_t i = 0; i < count; ++i) {
            if (!utf8(PyList_GET_ITEM(values[1], i), between[static_cast<std::size_t>(i)], "each of between")) return nullptr;
            PyObject* item = PyList_GET_ITEM(values[0], i);
            Column& column = columns[static_cast<std::size_t>(i)];
            if (PyList_Check(item)) {
                if (PyList_GET_SIZE(item) < stop) {
                    PyErr_Format(PyExc_ValueError, "column %zd has %zd values, fewer than %zd", i, PyList_GET_SIZE(item), stop);
                    return nullptr;
                }
                // Holds only the wanted rows: with start 10 and stop 13 there are three views, and
                // index 0 is list item 10.
                texts.emplace_back(new std::string_view[rows]);
                for (std::size_t row = 0; row < rows; ++row) {
                    if (!utf8(PyList_GET_ITEM(item, start + static_cast<Py_ssize_t>(row)), texts.back()[row],
                              "each text of a column")) return nullptr;
                }
                column.texts = texts.back().get();
                continue;
            }
            Py_buffer view;
            // Asking for strides accepts non-contiguous arrays too, such as every second element
            // of a larger one.
            if (PyObject_GetBuffer(item, &view, PyBUF_STRIDES | PyBUF_FORMAT) < 0) return nullptr;
            // Recorded before the checks, so that the error returns below release it as well.
            buffers.views.push_back(view);
            if (view.ndim != 1 || !number_kind(view.format, view.itemsize, column.kind)) {
                PyErr_Format(PyExc_TypeError, "column %zd is not a one-dimensional array of numbers (format %s)", i,
                             view.format ? view.format : "B");
                return nullptr;
            }
            if (view.shape[0] < stop) {
                PyErr_Format(PyExc_ValueError, "column %zd has %zd values, fewer than %zd", i, view.shape[0], stop);
                return nullptr;
            }
            column.stride = view.strides[0];
            // Strides are in bytes and may be negative. Moving the base to row `start` lets both
            // kinds of column be read from row 0: start 10 with stride 8 skips 80 bytes.
            column.data = static_cast<const unsigned char*>(view.buf) + start * view.strides[0];
        }
        std::string out;
        // Reads memory borrowed from the str objects and the held buffers, so it has to run before
        // this block ends and releases them.
        number_text::append_rows(columns, between, end, 0, rows, quote != 0, out);
        return PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

PyMethodDef table_text_functions[] = {
    {"table_rows", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(table_rows)), METH_FASTCALL | METH_KEYWORDS,
     "table_rows(columns, between, end, start, stop, quote_non_finite)\n--\n\n"
     "Rows start to stop of a table as UTF-8 bytes: each row is between[0], the text of column 0,\n"
     "between[1], ... then `end`. A column is a list of str (written as they are) or a one-dimensional\n"
     "buffer of integers or floats, written as repr() writes them; with quote_non_finite, nan, inf and\n"
     "-inf are written in double quotes."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Returns 0, or -1 with an exception set, for the caller to pass on.
int add_table_text_functions(PyObject* module) { return PyModule_AddFunctions(module, table_text_functions); }

}  // namespace bitrove::xtce
