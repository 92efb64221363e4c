"""Where a definition keeps the CCSDS packet length: the 16-bit field that ends a CCSDS primary header at the
start of the root container, or a field the caller names."""

from __future__ import annotations

from typing import Iterator, Optional

from bitrove_xtce.model.parts import Container, ContainerEntry, IntegerEncoding, ParameterEntry
from bitrove_xtce.model.problems import XtceDefinitionError

# The primary header's fields by width: version, type, secondary header flag, APID, sequence flags,
# sequence count, packet data length.
PRIMARY_HEADER_BITS = (3, 1, 1, 11, 2, 14, 16)


def _leading_fields(containers: dict[str, Container], name: str, start: int,
                    depth: int = 0) -> Iterator[tuple[Optional[ParameterEntry], int]]:
    """(entry, start bit) of the fields that open container `name`, in order, while their places are fixed:
    a field after a location, an include condition or a field of variable size ends the walk (None)."""
    container = containers.get(name)
    if container is None or container.deferred_error or depth > 64:
        yield None, start
        return
    for entry in container.entries:
        if entry.location is not None or entry.include is not None:
            yield None, start
            return
        if isinstance(entry, ContainerEntry):
            for found, start in _leading_fields(containers, entry.container, start, depth + 1):
                if found is None:
                    yield None, start
                    return
                yield found, start
                start += _bits(found)
            continue
        encoding = entry.parameter.type.encoding
        if not isinstance(encoding, IntegerEncoding):
            yield None, start
            return
        yield entry, start
        start += encoding.bits


def _bits(entry: ParameterEntry) -> int:
    """The width of an integer field that _leading_fields gave."""
    encoding = entry.parameter.type.encoding
    assert isinstance(encoding, IntegerEncoding)
    return encoding.bits


def _plain_unsigned(entry: ParameterEntry) -> bool:
    """An unsigned big-endian integer field without calibration: a count as written."""
    ptype = entry.parameter.type
    encoding = ptype.encoding
    return isinstance(encoding, IntegerEncoding) and encoding.kind == "unsigned" and not encoding.little \
        and not encoding.lsb and ptype.kind == "integer" and ptype.calibrator is None and not ptype.contexts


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
    for entry, start in _leading_fields(containers, root, 0):
        if entry is None:
            break
        fields.append((entry, start))
        if named is None and len(fields) == len(PRIMARY_HEADER_BITS):
            break
    if named is not None:
        for entry, start in fields:
            if entry.parameter.name == named:
                if not _plain_unsigned(entry):
                    raise XtceDefinitionError(f"length_parameter {named!r} is not an unsigned integer without "
                                              f"calibration")
                return named, start, _bits(entry)
        raise XtceDefinitionError(f"length_parameter {named!r} is not a field at a fixed place at the start of "
                                  f"the root container {root!r}")
    widths = tuple(_bits(entry) for entry, _ in fields)
    if widths != PRIMARY_HEADER_BITS or not all(_plain_unsigned(entry) for entry, _ in fields):
        return None
    entry, start = fields[-1]
    return entry.parameter.name, start, 16
