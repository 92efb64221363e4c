"""One field of a packet: its bit pattern read or written bit-exactly, and turned into its raw value
(or back) with bitrove's exact single-value functions. Bit 0 is the most significant bit of byte 0; a field
whose encoding is least significant bit first counts the bits of each byte from its least significant
one instead (see read_pattern)."""

from __future__ import annotations

import importlib
import math
from typing import Any, Callable

import bitrove

from bitrove_xtce.model.encodings import CHARSET_UNITS, FLOAT_FORMATS, INTEGER_ENCODINGS
from bitrove_xtce.model.parts import BinaryEncoding, DynamicSize, FloatEncoding, IntegerEncoding, LookupSize, StringEncoding

Getter = Callable[[str, bool], Any]


class FieldOutside(Exception):
    """A field that runs past the end of the packet; `needed` is the packet size in bits it needs."""

    def __init__(self, needed: int) -> None:
        super().__init__(needed)
        self.needed = needed


class MalformedField(ValueError):
    """Field bits that are not a valid value of their encoding (bad text, missing terminator, ...)."""


def read_bits(data: bytes, start: int, bits: int) -> int:
    """The `bits`-bit pattern at bit `start` of `data`; FieldOutside when the data is too short."""
    end = start + bits
    last = (end + 7) >> 3
    if last > len(data):
        raise FieldOutside(end)
    first = start >> 3
    return (int.from_bytes(data[first:last], "big") >> ((last << 3) - end)) & ((1 << bits) - 1)


def read_bits_lsb(data: bytes, start: int, bits: int) -> int:
    """The `bits`-bit value at bit `start` of `data` where bit k is bit k % 8 (from the least significant
    one) of byte k // 8 and each bit is more significant than the one before; FieldOutside when short."""
    end = start + bits
    last = (end + 7) >> 3
    if last > len(data):
        raise FieldOutside(end)
    first = start >> 3
    return (int.from_bytes(data[first:last], "little") >> (start & 7)) & ((1 << bits) - 1)


def write_bits_lsb(buffer: bytearray, start: int, bits: int, value: int) -> None:
    """Write `value` as read_bits_lsb reads it (`buffer` is long enough), leaving other bits."""
    if bits == 0:
        return
    first, last = start >> 3, (start + bits + 7) >> 3
    shift = start & 7
    mask = ((1 << bits) - 1) << shift
    word = int.from_bytes(buffer[first:last], "little")
    buffer[first:last] = ((word & ~mask) | (value << shift)).to_bytes(last - first, "little")


def read_pattern(encoding: Any, data: bytes, start: int, bits: int) -> int:
    """The field's bit pattern, most significant bit first, as its bit and byte orders lay it out.
    Most significant bit first: the field's bits as read_bits numbers them, the first the most significant;
    byte order leastSignificantByteFirst then reverses its bytes. Least significant bit first: the bits as
    read_bits_lsb numbers them, the first the least significant, so that a field of whole bytes is little
    endian; byte order mostSignificantByteFirst (the default) then reverses its bytes when it is more than
    one whole byte. Either way a field of whole bytes at a byte boundary reads the same under both bit
    orders: the bit order only says where a field that shares a byte lies in it."""
    order = getattr(encoding, "byte_list", ())
    if getattr(encoding, "lsb", False):
        value = read_bits_lsb(data, start, bits)
        if order:
            return from_memory(value.to_bytes(bits >> 3, "little"), order)
        return value if encoding.little or bits % 8 or bits <= 8 else swap_bytes(value, bits)
    pattern = read_bits(data, start, bits)
    if order:
        return from_memory(pattern.to_bytes(bits >> 3, "big"), order)
    return swap_bytes(pattern, bits) if getattr(encoding, "little", False) else pattern


def from_memory(memory: bytes, order: tuple[int, ...]) -> int:
    """The value of bytes in memory order whose significances a byteOrder list gives (0: least significant)."""
    return sum(byte << (8 * significance) for byte, significance in zip(memory, order))


def to_memory(value: int, order: tuple[int, ...]) -> bytes:
    """The bytes, in memory order, that from_memory reads as `value`."""
    return bytes((value >> (8 * significance)) & 0xFF for significance in order)


def write_pattern(encoding: Any, buffer: bytearray, start: int, bits: int, pattern: int) -> None:
    """Write a field's bit pattern (write_raw's, encode_string's) as read_field reads it."""
    if isinstance(encoding, (StringEncoding, BinaryEncoding)):
        if encoding.lsb:          # bytes, each laid out least significant bit first
            if bits % 8:
                raise ValueError(f"a least significant bit first field of {bits} bits, not whole bytes")
            write_bits_lsb(buffer, start, bits, int.from_bytes(pattern.to_bytes(bits >> 3, "big"), "little"))
        else:
            write_bits(buffer, start, bits, pattern)
        return
    order = getattr(encoding, "byte_list", ())
    if getattr(encoding, "lsb", False):
        if order:
            pattern = int.from_bytes(to_memory(pattern, order), "little")
        elif not (encoding.little or bits % 8 or bits <= 8):
            pattern = swap_bytes(pattern, bits)
        write_bits_lsb(buffer, start, bits, pattern)
        return
    if order:
        pattern = int.from_bytes(to_memory(pattern, order), "big")
    elif getattr(encoding, "little", False):
        pattern = swap_bytes(pattern, bits)
    write_bits(buffer, start, bits, pattern)


def write_bits(buffer: bytearray, start: int, bits: int, pattern: int) -> None:
    """Write the `bits`-bit `pattern` at bit `start` of `buffer` (which is long enough), leaving other bits."""
    if bits == 0:
        return
    first, last = start >> 3, (start + bits + 7) >> 3
    shift = (last << 3) - start - bits
    mask = ((1 << bits) - 1) << shift
    word = int.from_bytes(buffer[first:last], "big")
    buffer[first:last] = ((word & ~mask) | (pattern << shift)).to_bytes(last - first, "big")


def swap_bytes(pattern: int, bits: int) -> int:
    """The pattern with its bytes in the reverse order (least significant byte first on the wire)."""
    return int.from_bytes(pattern.to_bytes(bits >> 3, "big"), "little")


def _unsigned_encode(value: int, bits: int) -> int:
    """The pattern of an unsigned integer, refusing values that do not fit."""
    if not 0 <= value < (1 << bits):
        raise ValueError(f"Value {value} out of range for {bits} unsigned bits (range: 0 to {(1 << bits) - 1})")
    return value


# One row per IntegerDataEncoding: (pattern -> value, value -> pattern).
INTEGER_ROUTINES: dict[str, tuple[Callable[[int, int], int], Callable[[int, int], int]]] = {
    "unsigned": (lambda p, bits: p, _unsigned_encode),
    "twosComplement": (bitrove.decode_twos_complement, bitrove.encode_twos_complement),
    "onesComplement": (bitrove.decode_ones_complement, bitrove.encode_ones_complement),
    "signMagnitude": (bitrove.decode_sign_magnitude, bitrove.encode_sign_magnitude),
    "BCD": (bitrove.decode_unpacked_bcd, bitrove.encode_unpacked_bcd),
    "packedBCD": (bitrove.decode_packed_bcd, bitrove.encode_packed_bcd),
}




def float_routine(encoding: FloatEncoding, direction: int) -> Callable[[Any], Any]:
    """The decoder (direction 1) or encoder (direction 2) of a float encoding; NotImplementedError
    when this build does not convert it."""
    module_name, *names = FLOAT_FORMATS[(encoding.kind, encoding.bits)]
    routine = getattr(importlib.import_module(module_name), names[direction - 1], None)
    if routine is None:
        raise NotImplementedError(f"{encoding.kind} {encoding.bits}-bit floats are not converted by this build")
    return routine


# One row per XTCE charset: bitrove's decoder and encoder, and the width of one code unit in bytes.
CHARSETS: dict[str, tuple[Callable[[bytes], str], Callable[[str], bytes], int]] = {
    "US-ASCII": (bitrove.decode_us_ascii, bitrove.encode_us_ascii, CHARSET_UNITS["US-ASCII"]),
    "ISO-8859-1": (bitrove.decode_iso_8859_1, bitrove.encode_iso_8859_1, CHARSET_UNITS["ISO-8859-1"]),
    "WINDOWS-1252": (bitrove.decode_windows_1252, bitrove.encode_windows_1252, CHARSET_UNITS["WINDOWS-1252"]),
    "UTF-8": (bitrove.decode_utf8, bitrove.encode_utf8, CHARSET_UNITS["UTF-8"]),
    "UTF-16": (bitrove.decode_utf16, bitrove.encode_utf16, CHARSET_UNITS["UTF-16"]),
    "UTF-16LE": (bitrove.decode_utf16le, bitrove.encode_utf16le, CHARSET_UNITS["UTF-16LE"]),
    "UTF-16BE": (bitrove.decode_utf16be, bitrove.encode_utf16be, CHARSET_UNITS["UTF-16BE"]),
    "UTF-32": (bitrove.decode_utf32, bitrove.encode_utf32, CHARSET_UNITS["UTF-32"]),
    "UTF-32LE": (bitrove.decode_utf32le, bitrove.encode_utf32le, CHARSET_UNITS["UTF-32LE"]),
    "UTF-32BE": (bitrove.decode_utf32be, bitrove.encode_utf32be, CHARSET_UNITS["UTF-32BE"]),
}
# Every encoding the model accepts has its routines here, and no other.
assert tuple(INTEGER_ROUTINES) == INTEGER_ENCODINGS and CHARSETS.keys() == CHARSET_UNITS.keys()


def size_bits(size: DynamicSize | LookupSize, get: Getter) -> int:
    """The size in bits of a field sized by an earlier parameter or by a DiscreteLookupList; MalformedField
    when no lookup matches or the size is negative or fractional."""
    if isinstance(size, LookupSize):
        for criterion, bits in size.lookups:
            if criterion.evaluate(get):
                return bits
        raise MalformedField("no DiscreteLookup of the field's size matches the values decoded before it")
    return dynamic_bits(size, get)


class MemberScope:
    """The getter inside an aggregate value being read or written: a size that names a member before it
    (DynamicSize.member) reads that member's value in this aggregate; every other name is asked of the
    getter around it. Only the nearest aggregate is looked in, as a member's own type names its siblings."""

    __slots__ = ("outer", "values", "types")

    def __init__(self, outer: Getter, values: dict, types: dict) -> None:
        self.outer, self.values, self.types = outer, values, types

    def __call__(self, name: str, calibrated: bool = True) -> Any:
        return self.outer(name, calibrated)

    def member(self, name: str, calibrated: bool) -> Any:
        """The member's raw or engineering value; KeyError when this aggregate has no such member yet."""
        raw = self.values[name]
        if not calibrated:
            return raw
        from bitrove_xtce.decoding.engineering import engineering      # it reads fields with this module

        return engineering(self.types[name], raw, self.outer)


def size_source(size: DynamicSize, get: Getter) -> Any:
    """The value a DynamicSize reads: the sibling member it names when the aggregate being read has it
    already, else its parameter's value; KeyError when neither has been decoded."""
    if size.member is not None:
        lookup = getattr(get, "member", None)
        if lookup is not None:
            try:
                return lookup(size.member, size.calibrated)
            except KeyError:
                pass
    return get(size.parameter, size.calibrated)


def dynamic_bits(size: DynamicSize, get: Getter) -> int:
    """The size in bits that an earlier parameter gives; MalformedField when it is negative or fractional."""
    try:
        value = size_source(size, get)
    except KeyError:
        raise MalformedField(f"size parameter {size.parameter!r} has not been decoded before its field") from None
    try:
        if isinstance(value, (list, tuple, dict)):      # a list of repeats, an array or an aggregate: no one size
            raise TypeError
        bits = size.slope * value + size.intercept
    except TypeError:
        raise MalformedField(f"size parameter {size.parameter!r} holds {value!r}, not a number") from None
    if not math.isfinite(bits) or bits < 0 or bits != int(bits):
        raise MalformedField(f"size {bits} bits from parameter {size.parameter!r} is not a whole non-negative number")
    return int(bits)


def fixed_bits(encoding: Any) -> int | None:
    """The field's width when the definition fixes it, else None."""
    if isinstance(encoding, (IntegerEncoding, FloatEncoding)):
        return encoding.bits
    if isinstance(encoding, (StringEncoding, BinaryEncoding)) and isinstance(encoding.size, int):
        return encoding.size
    return None


def _buffer(data: bytes, start: int, bits: int, lsb: bool = False) -> bytes:
    """The `bits` bits at `start` as bytes, the last byte padded with zero bits on its right (least
    significant bit first: whole bytes, each laid out least significant bit first)."""
    if lsb:
        if bits % 8:
            raise MalformedField(f"a least significant bit first field of {bits} bits, not whole bytes")
        return read_bits_lsb(data, start, bits).to_bytes((bits + 7) >> 3, "little")
    pad = -bits % 8
    return (read_bits(data, start, bits) << pad).to_bytes((bits + pad) >> 3, "big")


def find_terminator(buffer: bytes, terminator: bytes, unit: int) -> int:
    """Byte index of the terminator at a code-unit boundary, or -1."""
    at = buffer.find(terminator)
    while at >= 0 and at % unit:
        at = buffer.find(terminator, at + 1)
    return at


def read_field(encoding: Any, data: bytes, start: int, get: Getter) -> tuple[Any, int]:
    """The raw value of the field at bit `start` and the bit where it ends."""
    if isinstance(encoding, (IntegerEncoding, FloatEncoding)):
        if encoding.lsb or encoding.byte_list:
            pattern = read_pattern(encoding, data, start, encoding.bits)
        else:           # most significant bit first, big or little endian: most fields, inline
            pattern = read_bits(data, start, encoding.bits)
            if encoding.little:
                pattern = swap_bytes(pattern, encoding.bits)
        try:
            if isinstance(encoding, IntegerEncoding):
                return INTEGER_ROUTINES[encoding.kind][0](pattern, encoding.bits), start + encoding.bits
            return float_routine(encoding, 1)(pattern), start + encoding.bits
        except ValueError as error:       # a BCD digit above 9, a reserved float operand, ...
            raise MalformedField(str(error)) from None
    if isinstance(encoding, BinaryEncoding):
        if encoding.leading_bits is not None:
            tag = encoding.leading_bits
            count = read_bits(data, start, tag)
            return _buffer(data, start + tag, count * 8, encoding.lsb), start + tag + count * 8
        if encoding.algorithm is not None:
            raise MalformedField(f"binary field whose size algorithm {encoding.algorithm!r} finds, which is not run")
        size = encoding.size if isinstance(encoding.size, int) else size_bits(encoding.size, get)
        if size < 0:
            raise MalformedField(f"binary field of {size} bits")
        return _binary(data, start, size, encoding.lsb), start + size
    size = encoding.size
    if isinstance(size, (DynamicSize, LookupSize)):
        size = size_bits(size, get)
    elif size is None:
        size = _open_string_bits(encoding, data, start)
    if size < 0:
        raise MalformedField(f"string field of {size} bits")
    return _buffer(data, start, size, encoding.lsb), start + size


def _binary(data: bytes, start: int, bits: int, lsb: bool) -> bytes:
    """A binary field's raw value: its bits right-aligned in whole bytes (least significant bit first: whole
    bytes, each laid out least significant bit first)."""
    if lsb:
        if bits % 8:
            raise MalformedField(f"a least significant bit first field of {bits} bits, not whole bytes")
        return read_bits_lsb(data, start, bits).to_bytes((bits + 7) >> 3, "little")
    return read_bits(data, start, bits).to_bytes((bits + 7) >> 3, "big")


def _open_string_bits(encoding: StringEncoding, data: bytes, start: int) -> int:
    """The size of a string whose size tag or terminator alone bounds it (tag or terminator included)."""
    if encoding.leading_bits is not None:         # the size tag counts the bytes after it
        return encoding.leading_bits + 8 * read_bits(data, start, encoding.leading_bits)
    unit = CHARSETS[encoding.charset][2]
    terminator = encoding.termination or b"\x00"
    if start % 8:
        raise MalformedField("a string bounded by its terminator alone must start on a byte")
    at = find_terminator(data[start >> 3:], terminator, unit)
    if at < 0:
        raise FieldOutside(len(data) * 8 + 8)
    return (at + len(terminator)) * 8


def string_text(encoding: StringEncoding, buffer: bytes, size: int) -> str:
    """The text held in a string field's raw buffer."""
    decode, _, unit = CHARSETS[encoding.charset]
    if encoding.leading_bits is not None:
        tag = encoding.leading_bits
        if tag > size:          # a buffer (of a size another field gives) too small for the size tag itself
            raise MalformedField(f"a {size}-bit string buffer has no room for its {tag}-bit size tag")
        length = read_bits(buffer, 0, tag) * 8
        if tag + length > size:
            raise MalformedField(f"string size tag of {length // 8} bytes does not fit its {size}-bit field")
        content = _buffer(buffer, tag, length)
    elif encoding.termination is not None:
        at = find_terminator(buffer, encoding.termination, unit)
        # A buffer of fixed or given size that the text fills to its end has no room for a terminator.
        content = buffer[:at] if at >= 0 else buffer
    else:
        content = buffer
    try:
        return decode(content)
    except ValueError as error:
        raise MalformedField(str(error)) from None


def encode_string(encoding: StringEncoding, text: str, size: int | None) -> tuple[int, int]:
    """(pattern, bits) of a string field holding `text`; `size` is the field's width when fixed or known."""
    if not isinstance(text, str):
        raise TypeError(f"a string field takes str, not {type(text).__name__}")
    content = CHARSETS[encoding.charset][1](text)
    if encoding.termination is not None and encoding.leading_bits is None:
        unit = CHARSETS[encoding.charset][2]
        if find_terminator(content, encoding.termination, unit) >= 0:
            # The reader would stop there and take the rest as the fields after it.
            raise ValueError(f"text {text!r} holds its own terminator {encoding.termination.hex()}")
        if size is not None and len(content) * 8 < size < (len(content) + len(encoding.termination)) * 8:
            raise ValueError(f"text {text!r} leaves no room for its terminator in its {size}-bit field")
    if encoding.leading_bits is not None:
        tag = encoding.leading_bits
        if len(content) >= 1 << tag:
            raise ValueError(f"text of {len(content)} bytes does not fit a {tag}-bit size tag")
        buffer_bits = tag + len(content) * 8
        pattern = (len(content) << (len(content) * 8)) | int.from_bytes(content, "big")
    else:
        # A text that fills its fixed buffer to the end is written without its terminator, as it is read.
        if encoding.termination is not None and (size is None or len(content) * 8 < size):
            content += encoding.termination
        buffer_bits = len(content) * 8
        pattern = int.from_bytes(content, "big")
    if size is None:
        return pattern, buffer_bits
    if buffer_bits > size:
        raise ValueError(f"text needs {buffer_bits} bits, more than its {size}-bit field")
    return pattern << (size - buffer_bits), size


def _ieee754_pattern(encoding: FloatEncoding, value: float) -> int:
    """The IEEE 754 pattern of `value`, refusing a finite value that would be written as infinity (as the
    other float formats refuse values beyond their range)."""
    pattern = float_routine(encoding, 2)(value)
    if math.isfinite(value) and not math.isfinite(float_routine(encoding, 1)(pattern)):
        raise ValueError(f"{value!r} is beyond the IEEE 754 f{encoding.bits} range")
    return pattern


def write_raw(encoding: Any, raw: Any, size: int | None) -> tuple[int, int]:
    """(pattern, bits) of a field holding the raw value `raw`, for write_pattern; `size` is its width when
    not fixed. A raw value has its field's type: an int for integers, an int or float for floats, bytes for
    the rest."""
    if isinstance(encoding, IntegerEncoding):
        if not isinstance(raw, int):
            raise TypeError(f"the raw value of an integer field is an int, not {type(raw).__name__} {raw!r}")
        return INTEGER_ROUTINES[encoding.kind][1](raw, encoding.bits), encoding.bits
    if isinstance(encoding, FloatEncoding):
        if not isinstance(raw, (int, float)):
            raise TypeError(f"the raw value of a float field is a number, not {type(raw).__name__} {raw!r}")
        if encoding.kind == "IEEE754":
            return _ieee754_pattern(encoding, float(raw)), encoding.bits
        return float_routine(encoding, 2)(float(raw)), encoding.bits
    if isinstance(encoding, BinaryEncoding) and encoding.algorithm is not None:      # whatever the value
        raise ValueError(f"a binary field whose size algorithm {encoding.algorithm!r} finds is not written")
    if not isinstance(raw, (bytes, bytearray, memoryview)):
        raise TypeError(f"the raw value of a {'string' if isinstance(encoding, StringEncoding) else 'binary'} "
                        f"field is bytes, not {type(raw).__name__} {raw!r}")
    raw = bytes(raw)
    if isinstance(encoding, BinaryEncoding) and encoding.leading_bits is not None:
        tag = encoding.leading_bits
        if len(raw) >= 1 << tag:
            raise ValueError(f"{len(raw)} bytes do not fit a {tag}-bit size tag")
        return (len(raw) << (len(raw) * 8)) | int.from_bytes(raw, "big"), tag + len(raw) * 8
    bits = fixed_bits(encoding) if size is None else size
    if bits is None:
        bits = len(raw) * 8
    if bits < 0:
        raise ValueError(f"a field of {bits} bits cannot be written")
    if len(raw) != (bits + 7) >> 3:
        raise ValueError(f"raw value of {len(raw)} bytes does not fill a {bits}-bit field")
    pattern = int.from_bytes(raw, "big")
    if isinstance(encoding, StringEncoding):
        pattern >>= -bits % 8          # string buffers are padded on their right
    elif pattern >> bits:
        raise ValueError(f"raw value {raw!r} has bits set above its {bits}-bit field")
    return pattern, bits
