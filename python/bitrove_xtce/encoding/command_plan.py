"""A command whose packet has one shape, built by one bitrove.pack_parameters call: every field of its
container chain at a fixed place, its restriction criteria all equalities. The plan is made once per
command; a call fills in the raw values, packs them, and writes the checksums. Commands of any other shape
(include conditions, sizes from other fields, non-IEEE floats, ...) are built field by field."""

from __future__ import annotations

from typing import Any, Optional

import bitrove

from bitrove_xtce.decoding.engineering import raw_from_engineering
from bitrove_xtce.decoding.error_checks import compute, covered
from bitrove_xtce.decoding.field_codec import encode_string, fixed_bits, write_bits, write_pattern, write_raw
from bitrove_xtce.decoding.packet_decoder import PacketDecoder
from bitrove_xtce.encoding.packet_encoder import chain, implied
from bitrove_xtce.model.criteria import AllOf, Comparison, Criterion
from bitrove_xtce.model.parts import (BinaryEncoding, Container, ContainerEntry, FloatEncoding, IntegerEncoding,
                                      ParameterEntry, StringEncoding)

# IntegerDataEncoding -> the pack_parameters encoding name.
PACKED_INTEGERS = {"unsigned": "unsigned", "twosComplement": "twos_complement", "onesComplement": "ones_complement",
                   "signMagnitude": "sign_magnitude", "BCD": "bcd", "packedBCD": "packed_bcd"}


class NoPlan(Exception):
    """A command or a call that the plan does not build: it is built field by field instead."""


def only_equalities(criterion: Optional[Criterion]) -> bool:
    """True when `criterion` is nothing but equalities (all of which a packet built from implied() meets)."""
    if criterion is None:
        return True
    if isinstance(criterion, Comparison):
        return criterion.op in ("==", "=", "eq")
    return isinstance(criterion, AllOf) and all(only_equalities(part) for part in criterion.parts)


class Field:
    """One field of the plan: the name its value has, its type, and how pack_parameters writes it."""

    __slots__ = ("key", "ptype", "item", "string", "check", "start")

    def __init__(self, key: str, ptype: Any, item: dict, start: int) -> None:
        self.key, self.ptype, self.item, self.start = key, ptype, item, start
        encoding = ptype.encoding
        self.string = isinstance(encoding, StringEncoding)
        self.check = getattr(encoding, "check", None)


def packed_item(name: str, encoding: Any, start: int) -> dict:
    """The pack_parameters recipe item (without its value) of a field; NoPlan when it has none."""
    bits = fixed_bits(encoding)
    if bits is None or getattr(encoding, "byte_list", ()) or (getattr(encoding, "lsb", False) and (bits % 8 or start % 8)):
        raise NoPlan(name)          # a byte order list, or least significant bit first off the byte grid
    order = "little" if getattr(encoding, "little", False) else "big"
    if isinstance(encoding, IntegerEncoding):
        if encoding.bits > 64:
            raise NoPlan(name)
        kind = PACKED_INTEGERS[encoding.kind]
    elif isinstance(encoding, FloatEncoding):
        if encoding.kind != "IEEE754" or encoding.bits not in (16, 32, 64):
            raise NoPlan(name)
        kind = "ieee754"
    elif isinstance(encoding, (BinaryEncoding, StringEncoding)):
        if bits % 8 or start % 8:          # off the byte grid: written as its bit pattern
            if bits > 64:
                raise NoPlan(name)
            kind = "unsigned"
        else:
            kind = "binary"
    else:
        raise NoPlan(name)
    return {"name": name, "encoding": kind, "bits": bits, "byte_order": order, "reverse_bits": False,
            "offset_bits": start}


def _plain_unsigned(encoding: Any) -> bool:
    """An unsigned integer of at most 64 bits, most significant bit and byte first: its pattern is its value."""
    return isinstance(encoding, IntegerEncoding) and encoding.kind == "unsigned" and encoding.bits <= 64 \
        and not encoding.little and not encoding.lsb and not encoding.byte_list


class CommandPlan:
    """The one shape of a command's packet."""

    def __init__(self, decoder: PacketDecoder, container: str, length: Optional[str], constants: dict) -> None:
        """`constants`: raw values every call of the command has (its fixed values, its assigned arguments)."""
        containers = chain(decoder, container)
        self.implied: dict[str, Comparison] = {}
        for link in containers:
            if not only_equalities(link.criteria) or link.deferred_error:
                raise NoPlan(link.name)
            for comparison in implied(link.criteria):
                self.implied.setdefault(comparison.parameter, comparison)
        self.fields: list[Field] = []
        end = 0
        for link in containers:
            end = self.walk(decoder, link, end, end)
        if end % 8:
            raise NoPlan(container)
        self.size = end >> 3
        self.length = length
        if length is not None and not 7 <= self.size < (1 << 16) + 7:
            raise NoPlan(container)
        # Parameters the caller may not set here: criteria fix them, or they are counted or computed.
        self.computed = set(self.implied) | {f.key for f in self.fields if f.check is not None} | {length}
        # The recipe with every value that is the same on every call; the fields each call fills in.
        self.template: list[dict] = []
        self.variable: list[tuple[int, Field]] = []
        for index, field in enumerate(self.fields):
            key = field.key
            if field.check is not None:
                raw: Any = 0
            elif key == length:
                raw = self.size - 7
            elif key in constants:
                raw = constants[key]
            elif key in self.implied:
                comparison = self.implied[key]
                raw = comparison.value
                if comparison.calibrated and not field.string:
                    try:
                        raw = raw_from_engineering(field.ptype, raw, None)
                    except (ValueError, TypeError) as error:
                        raise NoPlan(key) from error
            else:
                self.template.append(field.item)
                self.variable.append((index, field))
                continue
            try:
                self.template.append({**field.item, "value": self.packed_value(field, raw, key not in self.implied
                                                                                or not comparison.calibrated)})
            except (ValueError, TypeError, OverflowError) as error:
                raise NoPlan(key) from error
        # When every field a call fills in is an unsigned big-endian integer of at most 64 bits, a call writes
        # them into a copy of the packet packed once with the constant fields (and zeros): (the packet, and per
        # such field its key, type, start bit, bits, and whether an int is its own raw value: an integer type
        # without calibrators). Else None: packed whole.
        self.base: Optional[tuple[bytes, list[tuple[str, Any, int, int, bool]]]] = None
        plain = [(field.key, field.ptype, field.start, field.item["bits"],
                  field.ptype.kind == "integer" and field.ptype.calibrator is None and not field.ptype.contexts)
                 for _, field in self.variable if _plain_unsigned(field.ptype.encoding)]
        if len(plain) == len(self.variable):
            zeros = list(self.template)
            for index, field in self.variable:
                zeros[index] = {**field.item, "value": 0}
            try:
                base = bitrove.pack_parameters(zeros)
            except (ValueError, TypeError, OverflowError):
                base = None
            self.base = (base, plain) if base is not None and len(base) == self.size else None
        # The error-detecting codes, in field order, each with the bytes it covers (None: found when built,
        # which then says why it cannot be) and, for a whole-byte unsigned big-endian field on the byte
        # grid, its bytes (else None: written through write_raw and write_pattern).
        self.checks: list[tuple[Field, Optional[tuple[int, int]], Optional[tuple[int, int]]]] = []
        for field in self.fields:
            if field.check is None:
                continue
            try:
                coverage: Optional[tuple[int, int]] = covered(field.check, field.start)
            except ValueError:
                coverage = None
            encoding = field.ptype.encoding
            whole = _plain_unsigned(encoding) and encoding.bits % 8 == 0 and field.start % 8 == 0
            self.checks.append((field, coverage, (field.start >> 3, encoding.bits >> 3) if whole else None))

    def walk(self, decoder: PacketDecoder, container: Container, start: int, cursor: int) -> int:
        """Add a container's fields from bit `cursor`; the new cursor."""
        for entry in container.entries:
            if entry.include is not None or entry.repeat is not None:
                raise NoPlan(container.name)
            if entry.location is not None:
                cursor = (start if entry.location.reference == "containerStart" else cursor) + entry.location.bits
                if entry.location.bits < 0:
                    raise NoPlan(container.name)    # an overlap: the writer checks the values agree over it
            if isinstance(entry, ContainerEntry):
                cursor = self.walk(decoder, decoder.container(entry.container), cursor, cursor)
                continue
            assert isinstance(entry, ParameterEntry)
            ptype = entry.parameter.type
            if ptype.contexts or ptype.kind in ("absolute_time", "relative_time"):
                raise NoPlan(entry.parameter.name)
            item = packed_item(entry.parameter.name, ptype.encoding, cursor)
            self.fields.append(Field(entry.parameter.name, ptype, item, cursor))
            cursor += item["bits"]
        return cursor

    def build(self, values: dict, raws: dict, rounding: bool) -> bytes:
        """The packet; NoPlan when something needs the field-by-field writer (which then says what is wrong)."""
        packet = self.filled(values, raws, rounding) if self.base is not None else self.packed(values, raws, rounding)
        for field, coverage, place in self.checks:
            first, end = coverage if coverage is not None else covered(field.check, field.start)
            code = compute(field.check, bytes(packet[first:end]))
            if place is not None and 0 <= code < 1 << (place[1] << 3):
                packet[place[0]:place[0] + place[1]] = code.to_bytes(place[1], "big")
                continue
            encoding = field.ptype.encoding
            pattern, bits = write_raw(encoding, code, None)
            write_pattern(encoding, packet, field.start, bits, pattern)
        return bytes(packet)

    def filled(self, values: dict, raws: dict, rounding: bool) -> bytearray:
        """The packet of constant fields with this call's unsigned integers written in; NoPlan for a value that
        is not an int that fits its field (the field-by-field writer then says why)."""
        base, fields = self.base
        packet = bytearray(base)
        for key, ptype, start, bits, itself in fields:
            if key in raws:
                raw = raws[key]
            elif key in values:
                raw = values[key]
                if not itself or type(raw) is not int:      # what raw_from_engineering gives an int of those
                    raw = raw_from_engineering(ptype, raw, None, rounding)
            else:
                raise NoPlan(key)
            if type(raw) is not int or not 0 <= raw < 1 << bits:
                raise NoPlan(key)
            if not (start | bits) & 7:        # whole bytes on the byte grid
                first = start >> 3
                packet[first:first + (bits >> 3)] = raw.to_bytes(bits >> 3, "big")
            else:
                write_bits(packet, start, bits, raw)
        return packet

    def packed(self, values: dict, raws: dict, rounding: bool) -> bytearray:
        """The packet packed whole by one pack_parameters call."""
        recipe = list(self.template)
        for index, field in self.variable:
            key = field.key
            if key in raws:
                value = self.packed_value(field, raws[key], True)
            elif key in values:
                raw = values[key] if field.string else raw_from_engineering(field.ptype, values[key], None, rounding)
                value = self.packed_value(field, raw, False)
            else:
                raise NoPlan(key)
            recipe[index] = {**field.item, "value": value}
        packet = bytearray(bitrove.pack_parameters(recipe))
        if len(packet) != self.size:
            raise NoPlan("size")
        return packet

    @staticmethod
    def packed_value(field: Field, raw: Any, given_raw: bool) -> Any:
        """A raw value as pack_parameters takes it (text and binary buffers as bytes)."""
        encoding = field.ptype.encoding
        if isinstance(encoding, IntegerEncoding):
            if not isinstance(raw, int):
                raise NoPlan(field.key)
            return raw
        if isinstance(encoding, FloatEncoding):
            if not isinstance(raw, (int, float)):
                raise NoPlan(field.key)
            write_raw(encoding, raw, None)           # refuses a value beyond the format's range
            return float(raw)
        bits = field.item["bits"]
        if field.string and not given_raw:
            pattern, _ = encode_string(encoding, raw, bits)
        else:
            pattern, _ = write_raw(encoding, raw, bits)
        return pattern if field.item["encoding"] == "unsigned" else pattern.to_bytes(bits >> 3, "big")
