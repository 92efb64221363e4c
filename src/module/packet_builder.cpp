// build_packet: a sizing pass over `bits` and `offset_bits` of every item, one zero-filled
// bytes object of the final size, then a writing pass that encodes each item's value and
// places its bits straight into that object.
#include "module/packet_builder.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/bits.hpp"
#include "core/message.hpp"
#include "core/bcd/encode.hpp"
#include "core/names/builder_names.hpp"
#include "core/ieee754/encode.hpp"
#include "core/integer/encode.hpp"
#include "core/packet/placement.hpp"
#include "core/text/encode.hpp"
#include "module/convert.hpp"
#include "module/errors.hpp"
#include "module/recipe_item.hpp"

namespace bitrove::encoder {

namespace {

using recipe::ByteOrder;
using recipe::RecipeItem;

using NameMemos = recipe::NameMemos<BuilderEncoding>;

// The packet under construction: the buffer of the bytes object being returned.
struct Packet {
    std::uint8_t* data;
    std::uint64_t size;
};

// Where an item's field goes.
struct Placement {
    Packet packet;
    std::uint64_t start;
    std::uint32_t bits;
};

// Packets from this size on are allocated already zeroed (calloc, lazily mapped pages), so
// that a huge packet costs memory only where fields are written.
constexpr std::uint64_t kLazyZeroSize = std::uint64_t{1} << 16;

// The physical memory of the machine in bytes: no packet larger than this can be had.
std::uint64_t physical_memory() noexcept {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return UINT64_MAX;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

// A new bytes object of `size` zero bytes, or nullptr with MemoryError set.
PyObject* new_zeroed_packet(std::uint64_t size) {
    if (size < kLazyZeroSize) {
        PyObject* packet = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
        if (packet != nullptr) std::memset(PyBytes_AS_STRING(packet), 0, size);
        return packet;
    }
    if (size > static_cast<std::uint64_t>(PY_SSIZE_T_MAX) / 2 || size > physical_memory()) return PyErr_NoMemory();
    // bytes(n) allocates its zeroed buffer with calloc.
    return PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyBytes_Type), "n", static_cast<Py_ssize_t>(size));
}

BITROVE_COLD void raise_little_needs_whole_bytes(std::uint32_t bits) {
    py::raise_error(value_error(
        message::concat({"byte_order 'little' needs a whole number of bytes, got ", message::decimal(bits), " bits"})));
}

BITROVE_COLD void raise_unsupported_ieee754_width(std::uint32_t bits) {
    py::raise_error(value_error(
        message::concat({"Unsupported IEEE 754 bit width: ", message::decimal(bits), " (supported: 16, 32, 64, 128)"})));
}

BITROVE_COLD void raise_unsupported_refused_width(const RefusedFloatFamily& family, std::uint32_t bits) {
    py::raise_error(value_error(message::concat({family.width_message, message::decimal(bits), family.supported})));
}

// The byte-order step: Ok for "big" and for "little" on a whole number of bytes; false with
// the ValueError set otherwise (or when lower-casing fails).
bool byte_order_step(const RecipeItem& item, NameMemos& names, ByteOrder* order) {
    if (!recipe::classify_byte_order(item.byte_order, names.byte_orders, order)) return false;
    if (*order == ByteOrder::Invalid) {
        recipe::raise_invalid_byte_order(item.byte_order);
        return false;
    }
    if (*order == ByteOrder::Little && item.bits % 8 != 0) {
        raise_little_needs_whole_bytes(item.bits);
        return false;
    }
    return true;
}

// The field bytes of a fixed-width pattern (encode_integer_to_bytes) in the item's byte
// order, placed; false with an error set. The bytes are never made: the field is worked out
// on the pattern itself, reversed end for end and byte-swapped as a number.
bool place_fixed(const RecipeItem& item, std::uint64_t pattern, const Placement& at, NameMemos& names) {
    if (item.bits > 64) {  // the routine's own failure text
        py::raise_error(encode_integer_to_bytes(pattern, item.bits, item.reverse_bits).error());
        return false;
    }
    ByteOrder order;
    if (!byte_order_step(item, names, &order)) return false;
    std::uint64_t field = item.reverse_bits ? bits::reverse_low_bits(pattern, item.bits)
                                            : pattern & bits::low_mask(item.bits);
    // Little byte order comes with whole bytes only (byte_order_step): 8 to 64 bits here.
    if (order == ByteOrder::Little && item.bits != 0) field = __builtin_bswap64(field) >> (64 - item.bits);
    place_pattern(at.packet.data, at.packet.size, at.start, at.bits, field);
    return true;
}

// Unsigned: the value itself as the pattern, after the fit test; false with an error set.
bool write_unsigned(const RecipeItem& item, const Placement& at, NameMemos& names) {
    std::uint64_t value;
    if (!py::to_u64(item.value, &value)) return false;
    if (item.bits <= 63 && (value >> item.bits) != 0) {
        py::raise_error(check_unsigned_fits(value, item.bits).error());
        return false;
    }
    return place_fixed(item, value, at, names);
}

// Two's and ones' complement, sign-magnitude and both BCD forms: a signed value, the
// family's routine, then its pattern as field bytes.
bool write_signed(const RecipeItem& item, const BuilderEncoding& encoding, const Placement& at, NameMemos& names) {
    std::int64_t value;
    if (!py::to_i64(item.value, &value)) return false;
    Result<std::uint64_t> pattern = std::uint64_t{0};
    switch (encoding.family) {
        case BuildFamily::TwosComplement: pattern = encode_twos_complement(value, item.bits); break;
        case BuildFamily::OnesComplement: pattern = encode_ones_complement(value, item.bits); break;
        case BuildFamily::SignMagnitude: pattern = encode_sign_magnitude(value, item.bits); break;
        case BuildFamily::PackedBcd: pattern = encode_packed_bcd(value, item.bits, encoding.is_signed); break;
        default: pattern = encode_unpacked_bcd(value, item.bits, encoding.is_signed); break;
    }
    if (!pattern) {
        py::raise_error(pattern.error());
        return false;
    }
    return place_fixed(item, *pattern, at, names);
}

// IEEE 754 binary floats: the width first, then the value at the width's precision.
bool write_ieee754(const RecipeItem& item, const Placement& at, NameMemos& names) {
    std::uint64_t pattern = 0;
    float single = 0;
    double dbl = 0;
    switch (item.bits) {
        case 16:
            if (!py::to_f32(item.value, &single)) return false;
            pattern = encode_ieee754_f16(single);
            break;
        case 32:
            if (!py::to_f32(item.value, &single)) return false;
            pattern = encode_ieee754_f32(single);
            break;
        case 64:
            if (!py::to_f64(item.value, &dbl)) return false;
            pattern = encode_ieee754_f64(dbl);
            break;
        case 128:
            if (!py::to_f64(item.value, &dbl)) return false;
            py::raise_error(encode_ieee754_f128(dbl));
            return false;
        default:
            raise_unsupported_ieee754_width(item.bits);
            return false;
    }
    return place_fixed(item, pattern, at, names);
}

// The named float formats that are not converted: a listed width converts the value and
// is refused; any other width is refused by the family's width message.
bool write_refused_float(const RecipeItem& item, const RefusedFloatFamily& family) {
    for (std::uint8_t i = 0; i < family.count; ++i) {
        const RefusedFormatRow& row = refused_format(family.formats[i]);
        if (row.bits != item.bits) continue;
        float single;
        double dbl;
        const bool converted = row.single_precision ? py::to_f32(item.value, &single) : py::to_f64(item.value, &dbl);
        if (converted) py::raise_not_implemented(row.encode_message);
        return false;
    }
    raise_unsupported_refused_width(family, item.bits);
    return false;
}

// Text: the value's characters in the encoding, as many bytes as they need whatever the
// width; reverse_bits has no effect. UTF-8 is the str's own UTF-8, read in place.
bool write_text(const RecipeItem& item, TextEncoding encoding, const Placement& at, NameMemos& names) {
    std::string_view text;
    if (!py::to_str(item.value, &text)) return false;
    ScratchBytes scratch;
    const std::uint8_t* data = reinterpret_cast<const std::uint8_t*>(text.data());
    std::uint64_t size = text.size();
    if (encoding != TextEncoding::Utf8) {
        const Result<std::size_t> encoded_size = encoded_text_size(encoding, text);
        if (!encoded_size) {
            py::raise_error(encoded_size.error());
            return false;
        }
        std::uint8_t* out = scratch.reserve(*encoded_size);
        if (out == nullptr) {
            PyErr_NoMemory();
            return false;
        }
        write_encoded_text(encoding, text, out);
        data = out;
        size = *encoded_size;
    }
    ByteOrder order;
    if (!byte_order_step(item, names, &order)) return false;
    const ForwardBytes bytes{data, size};
    if (order == ByteOrder::Little) {
        place_field(at.packet.data, at.packet.size, at.start, at.bits, ReversedBytes<ForwardBytes>{bytes, size}, size);
    } else {
        place_field(at.packet.data, at.packet.size, at.start, at.bits, bytes, size);
    }
    return true;
}

// The bytes of a binary value: bytes and bytearray in place; any other sequence (not a str)
// element by element into `scratch`, each element an integer from 0 to 255. False with the
// conversion's error set.
bool binary_value(PyObject* value, ScratchBytes* scratch, const std::uint8_t** data, std::uint64_t* size) {
    if (PyBytes_Check(value)) {
        *data = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(value));
        *size = static_cast<std::uint64_t>(PyBytes_GET_SIZE(value));
        return true;
    }
    if (PyByteArray_Check(value)) {
        *data = reinterpret_cast<const std::uint8_t*>(PyByteArray_AS_STRING(value));
        *size = static_cast<std::uint64_t>(PyByteArray_GET_SIZE(value));
        return true;
    }
    if (!py::check_sequence(value)) return false;
    PyObject* elements = py::sequence_items(value);
    if (elements == nullptr) return false;
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(elements);
    std::uint8_t* out = scratch->reserve(static_cast<std::size_t>(count));
    bool ok = out != nullptr;
    if (!ok) PyErr_NoMemory();
    Py_ssize_t i = 0;
    for (; ok && i < count; ++i) {
        PyObject* element = PySequence_Fast_GET_ITEM(elements, i);
        Py_INCREF(element);
        std::int64_t byte;
        ok = py::to_i64(element, &byte);
        Py_DECREF(element);
        if (ok && (byte < 0 || byte > 255)) {
            PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
            ok = false;
        }
        if (ok) out[i] = static_cast<std::uint8_t>(byte);
    }
    Py_DECREF(elements);
    *data = out;
    *size = static_cast<std::uint64_t>(i);
    return ok;
}

// Raw bits: the value's last ceil(bits / 8) bytes right-aligned, cut to `bits` bits,
// reversed end for end when reverse_bits, then in the item's byte order. The field is the
// value's bits at one end and zero bits at the other; both parts are placed straight from
// the value, so the work follows the value's length rather than the width.
bool write_binary(const RecipeItem& item, const Placement& at, NameMemos& names) {
    ScratchBytes scratch;
    const std::uint8_t* data;
    std::uint64_t size;
    if (!binary_value(item.value, &scratch, &data, &size)) return false;
    ByteOrder order;
    if (!byte_order_step(item, names, &order)) return false;
    const std::uint64_t width = (std::uint64_t{item.bits} + 7) / 8;
    const std::uint64_t tail = std::min(size, width);  // the value's bytes that reach the field
    const ForwardBytes bytes{data + (size - tail), tail};
    const std::uint64_t held = std::min(tail * 8, std::uint64_t{at.bits});  // field bits taken from them
    const std::uint64_t zeros = at.bits - held;
    // Big byte order keeps the value's bytes last and little puts them first (little comes
    // with whole bytes only); reversing the bits end for end swaps the ends once more.
    const bool value_first = (order == ByteOrder::Little) != item.reverse_bits;
    const std::uint64_t value_at = value_first ? at.start : at.start + zeros;
    place_bits(at.packet.data, at.packet.size, value_first ? at.start + held : at.start, ForwardBytes{nullptr, 0}, 0,
               zeros);
    if (order == ByteOrder::Little) {
        if (item.reverse_bits) {
            place_bits(at.packet.data, at.packet.size, value_at, MirroredBytes<ForwardBytes>{bytes}, 0, held);
        } else {
            place_bits(at.packet.data, at.packet.size, value_at, ReversedBytes<ForwardBytes>{bytes, tail}, 0, held);
        }
    } else if (item.reverse_bits) {
        // The last `held` bits reversed are the first `held` bits of all the bytes reversed.
        place_bits(at.packet.data, at.packet.size, value_at,
                   MirroredBytes<ReversedBytes<ForwardBytes>>{{bytes, tail}}, 0, held);
    } else {
        place_bits(at.packet.data, at.packet.size, value_at, bytes, tail * 8 - held, held);
    }
    return true;
}

// Whether converting `value` runs no Python code in any family: the exact built-in types
// that every conversion reads directly or refuses. A subclass is not one (an integer family
// converts a str or bytes subclass through its __index__), nor is a list given for a binary
// field (its elements are converted).
bool plain_value(PyObject* value) noexcept {
    return PyLong_CheckExact(value) || PyFloat_CheckExact(value) || PyUnicode_CheckExact(value) ||
           PyBytes_CheckExact(value) || PyByteArray_CheckExact(value);
}

// The item entries that the sizing pass found, for the writing pass, in one block off the C
// stack: a conversion's Python code may call pack_parameters again, and every nesting keeps
// this frame. Empty when the block cannot be had (then every item is read afresh).
class KeptEntries {
public:
    explicit KeptEntries(Py_ssize_t count)
        : entries_(new (std::nothrow) recipe::ItemEntries[static_cast<std::size_t>(count)]),
          count_(entries_ != nullptr ? static_cast<std::size_t>(count) : 0) {}
    // The entries kept for item `index`, or nullptr.
    recipe::ItemEntries* at(Py_ssize_t index) noexcept {
        return static_cast<std::size_t>(index) < count_ ? &entries_[index] : nullptr;
    }

private:
    std::unique_ptr<recipe::ItemEntries[]> entries_;
    std::size_t count_;
};

// Encodes one item and places its field; advances the cursor. False with the failure set.
bool write_item(PyObject* element, const recipe::ItemEntries* known, Packet packet, std::uint64_t* cursor,
                NameMemos& names, recipe::CallTrace& trace) {
    RecipeItem item;
    if (!recipe::read_item(element, true, &item, trace, known)) return false;
    const std::uint64_t start = recipe::start_bit(item.has_offset, item.offset_bits, 0, *cursor);
    std::uint64_t end;
    if (!recipe::field_end(start, item.bits, &end)) return false;
    const BuilderEncoding* encoding;
    if (!names.encodings.find(item.encoding, find_builder_encoding, &encoding)) return false;
    if (encoding == nullptr) {
        recipe::raise_unsupported_encoding(item.encoding);
        return false;
    }
    const Placement at{packet, start, item.bits};
    if (!plain_value(item.value)) trace.python_may_have_run = true;
    bool ok = false;
    switch (encoding->family) {
        case BuildFamily::Unsigned: ok = write_unsigned(item, at, names); break;
        case BuildFamily::TwosComplement:
        case BuildFamily::OnesComplement:
        case BuildFamily::SignMagnitude:
        case BuildFamily::PackedBcd:
        case BuildFamily::UnpackedBcd: ok = write_signed(item, *encoding, at, names); break;
        case BuildFamily::Ieee754: ok = write_ieee754(item, at, names); break;
        case BuildFamily::RefusedFloat: ok = write_refused_float(item, *encoding->refused); break;
        case BuildFamily::Text: ok = write_text(item, encoding->text, at, names); break;
        case BuildFamily::Binary: ok = write_binary(item, at, names); break;
    }
    if (ok) *cursor = end;
    return ok;
}

// The sizing pass: the bit extent of the packet; false with the failure set.
bool packet_extent(PyObject* items, std::uint64_t* extent, KeptEntries& kept, recipe::CallTrace& trace) {
    *extent = 0;
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(items);  // the caller's own copy: it cannot change
    for (Py_ssize_t i = 0; i < count; ++i) {
        std::uint32_t bits;
        bool has_offset;
        std::uint64_t offset_bits;
        if (!recipe::read_extent(PySequence_Fast_GET_ITEM(items, i), &bits, &has_offset, &offset_bits, trace,
                                 kept.at(i))) {
            return false;
        }
        std::uint64_t end;
        if (!recipe::field_end(has_offset ? offset_bits : *extent, bits, &end)) return false;
        *extent = std::max(*extent, end);
    }
    return true;
}

}  // namespace

PyObject* build_packet(PyObject* items) {
    recipe::CallTrace trace;
    KeptEntries kept(PySequence_Fast_GET_SIZE(items));
    std::uint64_t extent;
    if (!packet_extent(items, &extent, kept, trace)) return nullptr;
    const std::uint64_t size = extent / 8 + (extent % 8 != 0);
    if (size >= kLazyZeroSize) trace.python_may_have_run = true;  // allocated through a call of bytes()
    PyObject* result = new_zeroed_packet(size);
    if (result == nullptr) return nullptr;
    // A field outside this packet (an item changed between the passes) is cut at its end.
    const Packet packet{reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(result)),
                        static_cast<std::uint64_t>(PyBytes_GET_SIZE(result))};
    std::uint64_t cursor = 0;
    NameMemos names;
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(items);
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (!write_item(PySequence_Fast_GET_ITEM(items, i), kept.at(i), packet, &cursor, names, trace)) {
            Py_DECREF(result);
            return nullptr;
        }
    }
    return result;
}

}  // namespace bitrove::encoder
