"""The CCSDS primary header fields that building a packet fills in: the packet length and sequence count."""

from __future__ import annotations

from typing import Optional

from bitrove_xtce.decoding.field_codec import fixed_bits
from bitrove_xtce.model.parts import TIME_KINDS, Container, IntegerEncoding, ParameterEntry

SEQUENCE_FIELD = (18, 14)        # of the packet sequence count
APID_FIELD = (5, 11)


def header_field(containers: dict[str, Container], root: Optional[str], field: tuple[int, int]) -> Optional[str]:
    """The root's plain unsigned parameter (no calibration, most significant byte first) at `field`, or None."""
    start, width = field
    if root is None or root not in containers or containers[root].deferred_error:
        return None
    cursor = 0
    for entry in containers[root].entries:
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
        if bits is None or cursor > start:
            return None
        cursor += bits
    return None
