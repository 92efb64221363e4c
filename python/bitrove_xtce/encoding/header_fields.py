"""The CCSDS primary header fields that building a packet fills in: the packet length and sequence count."""

from __future__ import annotations

from typing import Any, Iterator, Optional

from bitrove_xtce.decoding.field_codec import fixed_bits
from bitrove_xtce.model.parts import TIME_KINDS, Container, ContainerEntry, IntegerEncoding, ParameterEntry

SEQUENCE_FIELD = (18, 14)        # of the packet sequence count
APID_FIELD = (5, 11)
# Where the primary header's 16-bit words (packet identification, sequence control, length) meet: no
# header field crosses them.
WORD_EDGES = (16, 32)


def inline(containers: dict[str, Container], entries: list, depth: int) -> Iterator[Any]:
    """Entries with those of the containers they place (ContainerRefEntry) in their stead, while they are
    placed where the previous entry ends and unconditionally; an entry that is not is given as it is."""
    for entry in entries:
        if isinstance(entry, ContainerEntry) and entry.include is None and entry.location is None \
                and entry.container in containers and depth < 8:
            yield from inline(containers, containers[entry.container].entries, depth + 1)
        else:
            yield entry


def header_field(containers: dict[str, Container], root: Optional[str], field: tuple[int, int]) -> Optional[str]:
    """The root's plain unsigned parameter (no calibration, most significant byte first) at `field`, or None
    (also when a field before it crosses one of the header's 16-bit words: the root is no CCSDS header)."""
    start, width = field
    if root is None or root not in containers or containers[root].deferred_error:
        return None
    cursor = 0
    for entry in inline(containers, containers[root].entries, 0):
        if not isinstance(entry, ParameterEntry) or entry.include is not None or entry.location is not None:
            return None
        encoding = entry.parameter.type.encoding
        if cursor == start:
            ptype = entry.parameter.type
            ok = isinstance(encoding, IntegerEncoding) and encoding.bits == width and encoding.kind == "unsigned" \
                and not encoding.little and ptype.calibrator is None and not ptype.contexts \
                and ptype.kind not in TIME_KINDS          # a time there is a time, never a packet's length
            return entry.parameter.name if ok else None
        bits = fixed_bits(encoding)
        if bits is None or cursor > start or any(cursor < edge < cursor + bits for edge in WORD_EDGES):
            return None         # a field across the header's 16-bit words: the packet has no CCSDS header
        cursor += bits
    return None
