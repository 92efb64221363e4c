"""Values of aggregate and array types, and repeated entries: a dict of member values, a list (nested
per dimension) of element values, a list of repeats, each leaf field read by field_codec."""

from __future__ import annotations

import math
from typing import Any, Callable, Optional

from bitrove_xtce.decoding.engineering import checked_at_decode, field_value
from bitrove_xtce.decoding.field_codec import (INTEGER_ROUTINES, Getter, MalformedField, MemberScope, fixed_bits,
                                               read_bits, read_field, size_bits, size_source, swap_bytes)
from bitrove_xtce.model.parts import Count, Dimension, DynamicSize, IntegerEncoding, LookupSize, ParameterType


def count_value(count: Count, get: Getter, what: str, least: int = 0) -> int:
    """A whole number of the definition or of an earlier parameter; MalformedField when it is not a whole
    number of at least `least` or its parameter has not been decoded."""
    if isinstance(count, int):
        return count
    try:
        value = size_source(count, get)
    except KeyError:
        raise MalformedField(f"{what} parameter {count.parameter!r} has not been decoded before it is needed") from None
    try:
        number = count.slope * value + count.intercept
    except TypeError:
        raise MalformedField(f"{what} parameter {count.parameter!r} holds {value!r}, not a number") from None
    if not math.isfinite(number) or number < least or number != int(number):
        raise MalformedField(f"{what} {number} from parameter {count.parameter!r} is not a whole number of at least "
                             f"{least}")
    return int(number)


def member_types(ptype: ParameterType) -> dict[str, ParameterType]:
    """{member name: its type} of an aggregate type."""
    return {member.name: member.type for member in ptype.members}


def sibling_sized(ptype: ParameterType) -> bool:
    """True when a size or array dimension of `ptype` itself names a member of the aggregate holding it."""
    counts = [getattr(ptype.encoding, "size", None)] + [c for d in ptype.dimensions for c in (d.start, d.end)]
    return any(isinstance(c, DynamicSize) and c.member is not None for c in counts)


def dimension_counts(dimensions: tuple[Dimension, ...], get: Getter) -> list[int]:
    """The number of elements along each dimension: end - start + 1."""
    counts = []
    for dimension in dimensions:
        start = count_value(dimension.start, get, "array starting index")
        end = count_value(dimension.end, get, "array ending index", start - 1)     # start - 1: no element
        if end < start - 1:
            raise MalformedField(f"array dimension ends at index {end}, before it starts at {start}")
        counts.append(end - start + 1)
    return counts


def check_count(count: int, data: bytes, what: str) -> None:
    """Refuse a count that could not fit in the packet even with one-bit elements: a corrupt count
    must flag its packet, not fill the memory with empty elements."""
    if count > max(len(data) * 8, 1):
        raise MalformedField(f"{what} of {count} is more than the packet's {len(data) * 8} bits could hold")


def read_value(ptype: ParameterType, data: bytes, start: int, get: Getter,
               dimensions: tuple[Dimension, ...] = (), place: Optional[Callable[[Any], None]] = None) -> tuple[Any, int]:
    """The raw value of a field of type `ptype` at bit `start`, and the bit where it ends. `dimensions`
    (an entry's subset) replace an array type's own; `place` is given a structured value before its parts
    are read, so a part sized by an earlier member (PARAM.member) finds it."""
    if ptype.encoding is not None:
        value, end = read_field(ptype.encoding, data, start, get)
        if checked_at_decode(ptype):
            field_value(ptype, value)      # MalformedField when it holds none of its texts, as a parameter's
        return value, end
    if ptype.kind == "aggregate":
        value: dict[str, Any] = {}
        if place is not None:
            place(value)
        scope = MemberScope(get, value, member_types(ptype))
        for member in ptype.members:
            value[member.name], start = read_value(member.type, data, start, scope)
        return value, start
    counts = dimension_counts(dimensions or ptype.dimensions, get)
    total = math.prod(counts)
    check_count(total, data, "array of elements")
    element = ptype.element
    assert element is not None
    # Integers cut from one read of their bits, where nothing but width, kind and byte order shapes them.
    integers = isinstance(element.encoding, IntegerEncoding) and \
        element.encoding == IntegerEncoding(element.encoding.bits, element.encoding.kind, element.encoding.little)

    def level(depth: int, cursor: int) -> tuple[list, int]:
        if integers and depth + 1 == len(counts):
            items, cursor = read_integers(element.encoding, counts[depth], data, cursor)
            if place is not None and depth == 0:
                place(items)
            return items, cursor
        items: list[Any] = []
        if place is not None and depth == 0:
            place(items)
        for _ in range(counts[depth]):
            if depth + 1 < len(counts):
                item, cursor = level(depth + 1, cursor)
            else:
                item, cursor = read_value(element, data, cursor, get)
            items.append(item)
        return items, cursor

    return level(0, start)


def read_integers(encoding: IntegerEncoding, count: int, data: bytes, start: int) -> tuple[list[int], int]:
    """`count` integer fields one after the other from bit `start`, cut from one read of their bits (the
    same values read_field gives one by one), and the bit where they end."""
    bits = encoding.bits
    pattern = read_bits(data, start, bits * count)
    mask = (1 << bits) - 1
    patterns = [(pattern >> shift) & mask for shift in range(bits * (count - 1), -1, -bits)]
    if encoding.little:
        patterns = [swap_bytes(p, bits) for p in patterns]
    if encoding.kind != "unsigned":
        decode = INTEGER_ROUTINES[encoding.kind][0]
        try:
            patterns = [decode(p, bits) for p in patterns]
        except ValueError as error:       # a BCD digit above 9
            raise MalformedField(str(error)) from None
    return patterns, start + bits * count


def known_bits(ptype: ParameterType, get: Getter, dimensions: tuple[Dimension, ...] = ()) -> Optional[int]:
    """A field's width in bits when the definition and the values decoded so far give it, else None
    (a string bounded by its terminator or size tag)."""
    encoding = ptype.encoding
    if encoding is not None:
        bits = fixed_bits(encoding)
        if bits is None and isinstance(getattr(encoding, "size", None), (DynamicSize, LookupSize)):
            bits = size_bits(encoding.size, get)
        return bits
    if ptype.kind == "aggregate":
        total = 0
        for member in ptype.members:
            if sibling_sized(member.type):      # known only once the members before it are read
                return None
            bits = known_bits(member.type, get)
            if bits is None:
                return None
            total += bits
        return total
    assert ptype.element is not None
    each = known_bits(ptype.element, get)
    return None if each is None else each * math.prod(dimension_counts(dimensions or ptype.dimensions, get))
