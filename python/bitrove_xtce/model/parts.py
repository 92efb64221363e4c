"""The parts of an XTCE definition that decoding and encoding need, as plain immutable objects."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any, Optional, Union

from bitrove_xtce.model.calibrations import Polynomial, Spline
from bitrove_xtce.model.criteria import Criterion


# Kinds of parameter type whose raw value is a number of time units: scaled by the type's Encoding.
TIME_KINDS = ("absolute_time", "relative_time")
# Kinds whose raw values calibrators convert.
CALIBRATED_KINDS = ("integer", "float") + TIME_KINDS


@dataclass(slots=True)
class DynamicSize:
    """A size in bits taken from a parameter decoded earlier: slope * value + intercept."""

    parameter: str
    calibrated: bool
    slope: float = 1.0
    intercept: float = 0.0


@dataclass(slots=True)
class LookupSize:
    """A DiscreteLookupList: the size in bits is the value of the first lookup whose criterion holds for
    the values decoded before the field."""

    lookups: tuple[tuple[Criterion, int], ...] = ()


@dataclass(slots=True)
class IntegerEncoding:
    """IntegerDataEncoding: `kind` is unsigned, twosComplement, onesComplement, signMagnitude, BCD or packedBCD."""

    bits: int
    kind: str
    little: bool = False


@dataclass(slots=True)
class FloatEncoding:
    """FloatDataEncoding: `kind` is IEEE754, MILSTD_1750A, IBM, DEC or TI (IEEE754_1985 is read as IEEE754)."""

    bits: int
    kind: str
    little: bool = False


@dataclass(slots=True)
class StringEncoding:
    """StringDataEncoding: a buffer of `size` bits (fixed, dynamic, or None: the leading size tag sets it)
    whose text ends at `termination` or is `leading_bits` long as its leading size tag says."""

    charset: str
    size: Union[int, DynamicSize, LookupSize, None]
    termination: Optional[bytes] = None
    leading_bits: Optional[int] = None


@dataclass(slots=True)
class BinaryEncoding:
    """BinaryDataEncoding: `size` bits, fixed or taken from an earlier parameter."""

    size: Union[int, DynamicSize, LookupSize]


Encoding = Union[IntegerEncoding, FloatEncoding, StringEncoding, BinaryEncoding]


@dataclass(slots=True)
class ContextCalibration:
    """A ContextCalibrator: `calibrator` applies to a packet whose values satisfy `match`."""

    match: Criterion
    calibrator: Union[Polynomial, Spline]


@dataclass(slots=True)
class ParameterType:
    """A parameter type: `kind` is integer, float, enumerated, boolean, string, binary, absolute_time or
    relative_time."""

    name: str
    kind: str
    encoding: Encoding
    calibrator: Union[Polynomial, Spline, None] = None
    labels: dict[int, str] = field(default_factory=dict)          # enumerations: raw value -> label
    true_text: str = "True"
    false_text: str = "False"
    time_scale: float = 1.0
    time_offset: float = 0.0
    contexts: tuple[ContextCalibration, ...] = ()                 # tried in order before `calibrator`


@dataclass(slots=True)
class Parameter:
    """A named parameter of a given type. `name` is its public name: its own name where that is unique in
    the definition, else its full path (`/Root/Sub/NAME`), which `path` always is."""

    name: str
    type: ParameterType
    path: str = ""


@dataclass(slots=True)
class Location:
    """LocationInContainerInBits: `bits` from the container's start or from the end of the previous entry."""

    reference: str        # "containerStart" or "previousEntry"
    bits: int


@dataclass(slots=True)
class ParameterEntry:
    """A ParameterRefEntry of an entry list."""

    parameter: Parameter
    location: Optional[Location] = None
    include: Optional[Criterion] = None


@dataclass(slots=True)
class ContainerEntry:
    """A ContainerRefEntry: the entries of another container, inline."""

    container: str
    location: Optional[Location] = None
    include: Optional[Criterion] = None


Entry = Union[ParameterEntry, ContainerEntry]


@dataclass
class Container:
    """A SequenceContainer: its entries follow those of its base container when its criteria match."""

    name: str
    entries: list[Entry]
    base: Optional[str] = None
    criteria: Optional[Criterion] = None
    abstract: bool = False
    line: int = 0
    children: list[str] = field(default_factory=list)
    deferred_error: Optional[str] = None     # set when it uses something unsupported; raised when first used
    path: str = ""                           # the full path; `name` is the public name (see Parameter)

    def describe(self) -> Any:
        """Name and line, for messages."""
        return f"container {self.name!r} (line {self.line})"
