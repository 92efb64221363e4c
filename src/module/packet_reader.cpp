// process_recipe: reads each item's field from whole bytes of the packet and decodes it
// into the result dict under the item's name.
#include "module/packet_reader.hpp"

#include "core/message.hpp"
#include "core/bcd/decode.hpp"
#include "core/names/reader_names.hpp"
#include "core/packet/field_window.hpp"
#include "core/ieee754/decode.hpp"
#include "core/integer/decode.hpp"
#include "module/errors.hpp"
#include "module/recipe_item.hpp"
#include "module/result_objects.hpp"
#include "module/text_objects.hpp"

namespace bitrove::decoder {

namespace {

using recipe::ByteOrder;
using recipe::RecipeItem;

using NameMemos = recipe::NameMemos<ReaderEncoding>;

using py::integer_object;

BITROVE_COLD PyObject* raise_too_wide_for_value(std::uint32_t bits) {
    return py::raise_error(
        value_error(message::concat({"Cannot decode ", message::decimal(bits), " bits into a 64-bit value"})));
}

BITROVE_COLD PyObject* raise_f128_width(std::uint32_t bits) {
    if (bits <= 64) {
        return py::raise_error(value_error(
            message::concat({"IEEE 754 f128 requires a 128-bit field, got ", message::decimal(bits), " bits"})));
    }
    return py::raise_error(
        value_error("IEEE 754 f128 requires special handling for >64 bits (not yet implemented in process_recipe)"));
}

// Integers, BCD and IEEE 754 binary16/32/64 from the window's field value; nullptr with the
// error set. Wider fields than the 64-bit value are refused.
PyObject* decode_number(const ReaderEncoding& encoding, const RecipeItem& item, ByteSpan window, bool little) {
    const std::uint32_t bits = item.bits;
    if (bits > 64) return raise_too_wide_for_value(bits);
    const std::uint64_t v = field_value(window, little, bits, item.reverse_bits);
    switch (encoding.family) {
        case ReadFamily::Unsigned: return PyLong_FromUnsignedLongLong(v);
        case ReadFamily::SignMagnitude: return integer_object(decode_sign_magnitude(v, bits));
        case ReadFamily::OnesComplement: return integer_object(decode_ones_complement(v, bits));
        case ReadFamily::TwosComplement: return integer_object(decode_twos_complement(v, bits));
        case ReadFamily::UnpackedBcd: return integer_object(decode_unpacked_bcd(v, bits, encoding.is_signed));
        case ReadFamily::PackedBcd: return integer_object(decode_packed_bcd(v, bits, encoding.is_signed));
        case ReadFamily::Ieee754F16: return PyFloat_FromDouble(decode_ieee754_f16(v));
        case ReadFamily::Ieee754F32: return PyFloat_FromDouble(decode_ieee754_f32(v));
        default: return PyFloat_FromDouble(decode_ieee754_f64(v));
    }
}

// Text from every bit of the window, its bytes reversed first for little byte order.
PyObject* decode_text_field(TextEncoding encoding, ByteSpan window, bool little) {
    if (!little) return py::decode_text_object(encoding, window);
    ReversedWindow reversed;
    bool failed = false;
    const ByteSpan bytes = reversed.reverse(window, &failed);
    return failed ? PyErr_NoMemory() : py::decode_text_object(encoding, bytes);
}

// The decoded value of one field; nullptr with the error set.
PyObject* decode_field(const ReaderEncoding& encoding, const RecipeItem& item, ByteSpan window, bool little) {
    switch (encoding.family) {
        case ReadFamily::Text: return decode_text_field(encoding.text, window, little);
        case ReadFamily::Refused:
            return py::raise_not_implemented(refused_format(encoding.refused).decode_message);
        case ReadFamily::Ieee754F128: return raise_f128_width(item.bits);
        default: return decode_number(encoding, item, window, little);
    }
}

// The result dict's key for an item: its name as a plain str (a str subclass is copied).
PyObject* name_key(const recipe::TextField& name) {
    if (PyUnicode_CheckExact(name.object)) {
        Py_INCREF(name.object);
        return name.object;
    }
    return PyUnicode_FromStringAndSize(name.utf8_data, static_cast<Py_ssize_t>(name.utf8_size));
}

// Reads one item's field into `result` and advances the cursor; false with the failure set.
bool read_field(ByteSpan packet, std::uint64_t base, PyObject* element, std::uint64_t* cursor, PyObject* result,
                NameMemos& names) {
    RecipeItem item;
    recipe::CallTrace trace;  // each item is read once: nothing is kept
    if (!recipe::read_item(element, false, &item, trace)) return false;
    const std::uint64_t start = recipe::start_bit(item.has_offset, item.offset_bits, base, *cursor);
    ByteSpan window;
    if (const auto failure = find_window(packet, start, item.bits, &window)) {
        py::raise_error(value_error(*failure));
        return false;
    }
    ByteOrder order;
    if (!recipe::classify_byte_order(item.byte_order, names.byte_orders, &order)) return false;
    if (order == ByteOrder::Invalid) {
        recipe::raise_invalid_byte_order(item.byte_order);
        return false;
    }
    const ReaderEncoding* encoding;
    if (!names.encodings.find(item.encoding, find_reader_encoding, &encoding)) return false;
    if (encoding == nullptr) {
        recipe::raise_unsupported_encoding(item.encoding);
        return false;
    }
    PyObject* value = decode_field(*encoding, item, window, order == ByteOrder::Little);
    if (value == nullptr) return false;
    PyObject* key = name_key(item.name);
    const bool stored = key != nullptr && PyDict_SetItem(result, key, value) == 0;
    Py_XDECREF(key);
    Py_DECREF(value);
    *cursor = start + item.bits;  // modulo 2^64
    return stored;
}

}  // namespace

PyObject* process_recipe(ByteSpan packet, std::uint64_t offset_bits, PyObject* items) {
    PyObject* result = py::presized_dict(PySequence_Fast_GET_SIZE(items));
    if (result == nullptr) return nullptr;
    std::uint64_t cursor = offset_bits;
    NameMemos names;
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(items);  // the caller's own copy: it cannot change
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (!read_field(packet, offset_bits, PySequence_Fast_GET_ITEM(items, i), &cursor, result, names)) {
            Py_DECREF(result);
            return nullptr;
        }
    }
    return result;
}

}  // namespace bitrove::decoder
