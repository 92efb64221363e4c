"""Error-detecting codes of packets (ErrorDetectCorrect): the bytes a code covers, and its value, computed
by the native routines."""

from __future__ import annotations

from bitrove_xtce import _native
from bitrove_xtce.model.encodings import DIGIT_CHECKS
from bitrove_xtce.model.parts import ErrorCheck


class CheckNotComputable(ValueError):
    """A code whose covered bits do not start and end on whole bytes, or lie outside the packet, or whose
    algorithm (a custom checksum's) cannot be run."""


class NotDigits(ValueError):
    """A check digit over covered bytes that are not all ASCII decimal digits: a fault of the packet's data."""


def covered(check: ErrorCheck, field_start: int) -> tuple[int, int]:
    """(first byte, end byte) of what the code in the field at bit `field_start` covers: from the packet's
    first bit (or `bits_from_reference` bits after it) up to the field; with reference "end", the
    `bits_from_reference` bits just before the field."""
    offset = check.bits_from_reference or 0
    if check.reference == "end" and check.bits_from_reference is not None:
        first = field_start - offset
    else:
        first = offset
    if first < 0 or first > field_start:
        raise CheckNotComputable(f"its coverage starts at bit {first}, outside the {field_start} bits before it")
    if first % 8 or field_start % 8:
        raise CheckNotComputable(f"it covers bits {first} to {field_start}, not whole bytes")
    return first >> 3, field_start >> 3


def compute(check: ErrorCheck, data: bytes) -> int:
    """The code of `data` (the covered bytes); CheckNotComputable for a custom checksum, NotDigits for a check
    digit over bytes that are not decimal digits."""
    if check.kind == "custom":
        algorithm = f"algorithm {check.algorithm!r}" if check.algorithm else "no InputAlgorithm"
        raise CheckNotComputable(f"it is a custom checksum ({algorithm}), which bitrove cannot run")
    if check.kind in DIGIT_CHECKS:
        try:
            return _native.checksum(data, check.kind)
        except ValueError as error:
            raise NotDigits(str(error)) from None
    if check.kind == "crc":
        return _native.crc(data, check.width, check.polynomial, check.initial, check.reflect_data,
                           check.reflect_remainder, check.final_xor)
    return _native.checksum(data, check.kind)
