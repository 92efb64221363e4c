"""Where a definition keeps the CCSDS packet length: the 16-bit field that ends a CCSDS primary header at the
start of the root container, or a field the caller names."""

from __future__ import annotations

from typing import Iterator, Optional

from bitrove_xtce.model.parts import Container, ContainerEntry, IntegerEncoding, ParameterEntry, ParameterType
from bitrove_xtce.model.problems import XtceDefinitionError

# The primary header's fields by width: version, type, secondary header flag, APID, sequence flags,
# sequence count, packet data length.
PRIMARY_HEADER_BITS = (3, 1, 1, 11, 2, 14, 16)


def _leading_fields(containers: dict[str, Container], name: str, start: int,
                    depth: int = 0) -> Iterator[tuple[Optional[ParameterEntry], Optional[ParameterType], int]]:
    """(entry, type, start bit) of the integer fields that open container `name`, in order, while their
    places are fixed: an aggregate gives its members' fields (entry None: a member is not a parameter of
    its own), as generated dictionaries write the primary header's words. A field after a location, an
    include condition, or a field of another kind or of variable size ends the walk (type None)."""
    container = containers.get(name)
    if container is None or container.deferred_error or depth > 64:
        yield None, None, start
        return
    for entry in container.entries:
        if entry.location is not None or entry.include is not None or entry.repeat is not None:
            yield None, None, start
            return
        if isinstance(entry, ContainerEntry):
            for found, ptype, start in _leading_fields(containers, entry.container, start, depth + 1):
                if ptype is None:
                    yield None, None, start
                    return
                yield found, ptype, start
                start += _bits(ptype)
            continue
        if not isinstance(entry, ParameterEntry):       # a parameter named in the packet: not a header field
            yield None, None, start
            return
        for ptype in _integer_leaves(entry.parameter.type):
            if ptype is None:
                yield None, None, start
                return
            yield (entry if ptype is entry.parameter.type else None), ptype, start
            start += _bits(ptype)


def _integer_leaves(ptype: ParameterType, depth: int = 0) -> Iterator[Optional[ParameterType]]:
    """The type of each field a value of `ptype` takes, an aggregate's members in order; None (and no
    more) at the first field that is not an integer encoding."""
    if ptype.kind == "aggregate" and depth < 64:
        for _, member in ptype.members:
            for leaf in _integer_leaves(member, depth + 1):
                yield leaf
                if leaf is None:
                    return
        return
    yield ptype if isinstance(ptype.encoding, IntegerEncoding) else None


def _bits(ptype: ParameterType) -> int:
    """The width of an integer field that _leading_fields gave."""
    encoding = ptype.encoding
    assert isinstance(encoding, IntegerEncoding)
    return encoding.bits


def _unsigned(ptype: ParameterType) -> bool:
    """An unsigned big-endian integer field: the header's words as the standard writes them."""
    encoding = ptype.encoding
    return isinstance(encoding, IntegerEncoding) and encoding.kind == "unsigned" and not encoding.little \
        and not encoding.lsb


def _plain_unsigned(ptype: ParameterType) -> bool:
    """An unsigned big-endian integer field without calibration: a count as written."""
    return _unsigned(ptype) and ptype.kind == "integer" and ptype.calibrator is None and not ptype.contexts


def length_field(containers: dict[str, Container], root: Optional[str],
                 named: Optional[str] = None) -> Optional[tuple[str, int, int]]:
    """(name, start bit, bits) of the packet length field: the parameter `named` when given (it must open
    the root at a fixed place, as an unsigned integer), else the last field of a CCSDS primary header that
    fills the root's first 48 bits, else None."""
    if root is None:
        if named is not None:
            raise XtceDefinitionError(f"length_parameter {named!r} needs a root container")
        return None
    fields = []
    for entry, ptype, start in _leading_fields(containers, root, 0):
        if ptype is None:
            break
        fields.append((entry, ptype, start))
        if named is None and len(fields) == len(PRIMARY_HEADER_BITS):
            break
    if named is not None:
        for entry, ptype, start in fields:
            if entry is not None and entry.parameter.name == named:
                if not _plain_unsigned(ptype):
                    raise XtceDefinitionError(f"length_parameter {named!r} is not an unsigned integer without "
                                              f"calibration")
                return named, start, _bits(ptype)
        raise XtceDefinitionError(f"length_parameter {named!r} is not a field at a fixed place at the start of "
                                  f"the root container {root!r}")
    # The seven fields by their widths, each unsigned: the flags and the APID may be booleans or
    # enumerations, the length (a parameter of its own, which encode() fills) is a plain count.
    widths = tuple(_bits(ptype) for _, ptype, _ in fields)
    if widths != PRIMARY_HEADER_BITS or not all(_unsigned(ptype) for _, ptype, _ in fields):
        return None
    entry, ptype, start = fields[-1]
    if entry is None or not _plain_unsigned(ptype):
        return None
    return entry.parameter.name, start, 16
