"""What can go wrong with a packet of a stream, as warnings (default) or exceptions (strict)."""

from __future__ import annotations

import warnings

# One row per kind of problem a packet can have: the flag it gets and what it means.
PROBLEM_KINDS = {
    "truncated": "the stream ends inside this packet",
    "unmatched": "no container's restriction criteria match this packet",
    "ambiguous": "several derived containers' restriction criteria match this packet",
    "too_long": "the packet is longer than its container",
    "too_short": "the packet is shorter than its container",
    "malformed": "a field's bits are not a valid value of its encoding",
    "unjoined": "a segment of a segmented packet that could not be joined to the others",
    "checksum": "the packet's error-detecting code does not match its bytes",
    "calibration": "a raw value has no engineering value (outside its calibration or enumeration, or text "
                   "not valid in its character set)",
}


class XtceDefinitionError(ValueError):
    """An XTCE document that cannot be loaded, or a construct it uses that is not supported."""


class XtceDefinitionWarning(UserWarning):
    """Part of an XTCE document that is not read (an element out of place, an extension element)."""


class XtceEncodeError(ValueError):
    """A packet that cannot be built from the values given."""


class UnbuildableCommand(XtceDefinitionError, XtceEncodeError):
    """A command its definition does not let be built (a BlockMetaCommand, an argument of an unknown or
    unsupported type): a fault of the definition, raised when the command is encoded, and so caught as
    either of the two."""


class PacketWarning(UserWarning):
    """A packet of a stream that was not decoded whole; the packet is still yielded, flagged."""

    def __init__(self, message: str, kind: str, index: int, offset: int) -> None:
        super().__init__(message)
        self.kind, self.index, self.offset = kind, index, offset


class PacketError(ValueError):
    """The strict form of PacketWarning: raised instead of yielding a flagged packet."""

    def __init__(self, message: str, kind: str, index: int, offset: int) -> None:
        super().__init__(message)
        self.kind, self.index, self.offset = kind, index, offset


def report(kind: str, detail: str, index: int, offset: int, strict: bool) -> str:
    """Warn about (or, strict, raise for) one problem of packet `index` at byte `offset`; return its text."""
    message = f"packet {index} at byte offset {offset}: {PROBLEM_KINDS[kind]} ({detail})"
    if strict:
        raise PacketError(message, kind, index, offset)
    warnings.warn(PacketWarning(message, kind, index, offset), stacklevel=4)
    return message
