"""The parts of an XTCE definition that decoding and encoding need, as plain immutable objects."""

from __future__ import annotations

from bisect import bisect_right
import datetime
from dataclasses import dataclass, field
from operator import itemgetter
from typing import Any, Optional, Union

from bitrove_xtce.model.calibrations import MathOperation, Polynomial, Spline
from bitrove_xtce.model.criteria import Criterion


# Kinds of parameter type whose raw value is a number of time units: scaled by the type's Encoding.
TIME_KINDS = ("absolute_time", "relative_time")
# Kinds whose raw values calibrators convert.
CALIBRATED_KINDS = ("integer", "float") + TIME_KINDS


@dataclass(slots=True)
class DynamicSize:
    """A size in bits taken from a parameter decoded earlier: slope * value + intercept. In an argument type,
    `argument` marks `parameter` as the name of an argument, which each command resolves to its own.
    `member` names a member before this one in the aggregate that holds the field (ground systems write a
    sibling member by its short name): its value in the aggregate being read or written is used first,
    `parameter` only outside such an aggregate."""

    parameter: str
    calibrated: bool
    slope: float = 1.0
    intercept: float = 0.0
    argument: bool = False
    member: Optional[str] = None


@dataclass(slots=True)
class LookupSize:
    """A DiscreteLookupList: the size in bits is the value of the first lookup whose criterion holds for
    the values decoded before the field."""

    lookups: tuple[tuple[Criterion, int], ...] = ()


@dataclass(slots=True)
class ErrorCheck:
    """ErrorDetectCorrect: the field holds a CRC, checksum or parity bit of the packet's bytes before it.
    `kind` is "crc", a checksum name (sum8 ... adler32, unix_sum, luhn, verhoeff, damm, custom with the name
    of its InputAlgorithm in `algorithm`) or parity_even / parity_odd. What it
    covers: with reference "start", from `bits_from_reference` bits after the packet's first bit up to the
    field; with reference "end", the `bits_from_reference` bits just before the field (none given: all of
    them)."""

    kind: str
    width: int = 0
    polynomial: int = 0
    initial: int = 0
    reflect_data: bool = False
    reflect_remainder: bool = False
    final_xor: int = 0
    reference: str = "start"
    bits_from_reference: Optional[int] = None
    algorithm: Optional[str] = None      # a custom checksum's InputAlgorithm


@dataclass(slots=True)
class IntegerEncoding:
    """IntegerDataEncoding: `kind` is unsigned, twosComplement, onesComplement, signMagnitude, BCD or packedBCD;
    `check` when the field holds an error-detecting code of the packet."""

    bits: int
    kind: str
    little: bool = False
    lsb: bool = False          # bitOrder leastSignificantBitFirst (see field_codec.read_pattern)
    byte_list: tuple[int, ...] = ()     # a byteOrder list: the significance of each byte, in memory order
    check: Optional[ErrorCheck] = None


@dataclass(slots=True)
class FloatEncoding:
    """FloatDataEncoding: `kind` is IEEE754, MILSTD_1750A, IBM, DEC or TI (IEEE754_1985 is read as IEEE754)."""

    bits: int
    kind: str
    little: bool = False
    lsb: bool = False
    byte_list: tuple[int, ...] = ()


@dataclass(slots=True)
class StringEncoding:
    """StringDataEncoding: a buffer of `size` bits (fixed, dynamic, or None: the leading size tag sets it)
    whose text ends at `termination` or is `leading_bits` long as its leading size tag says."""

    charset: str
    size: Union[int, DynamicSize, LookupSize, None]
    termination: Optional[bytes] = None
    leading_bits: Optional[int] = None
    lsb: bool = False


@dataclass(slots=True)
class BinaryEncoding:
    """BinaryDataEncoding: `size` bits, fixed or taken from an earlier parameter; or (size None) a size tag
    of `leading_bits` bits that counts the bytes after it, or a size that `algorithm` finds."""

    size: Union[int, DynamicSize, LookupSize, None]
    lsb: bool = False
    leading_bits: Optional[int] = None
    algorithm: Optional[str] = None      # (size None) the transform algorithm that finds the size: not run


Encoding = Union[IntegerEncoding, FloatEncoding, StringEncoding, BinaryEncoding]
Calibrator = Union[Polynomial, Spline, MathOperation]


@dataclass(slots=True)
class ContextCalibration:
    """A ContextCalibrator: `calibrator` applies to a packet whose values satisfy `match`."""

    match: Criterion
    calibrator: Calibrator


@dataclass(slots=True)
class TimeReference:
    """A time type's ReferenceTime: an Epoch (TAI, GPS, J2000, UNIX, POSIX, or a date or date-time) or
    OffsetFrom another absolute time parameter, whose time this one's count is added to."""

    epoch: Optional[str] = None
    offset_from: Optional[str] = None
    offset_type: Optional["ParameterType"] = None      # the type of `offset_from`, once parameters are known


@dataclass(slots=True)
class ParameterType:
    """A parameter type: `kind` is integer, float, enumerated, boolean, string, binary, absolute_time,
    relative_time, aggregate (`members`, no encoding of its own) or array (`element` repeated over
    `dimensions`, no encoding of its own); command arguments have the same kinds."""

    name: str
    kind: str
    encoding: Optional[Encoding]
    calibrator: Optional[Calibrator] = None
    labels: dict[int, str] = field(default_factory=dict)          # enumerations: raw value -> label
    # enumerations: (low, high, label) of each maxValue range, in document order, kept as ranges
    ranges: tuple[tuple[int, int, str], ...] = ()
    ranges_disjoint: bool = False     # then sorted by their low values, and looked up by bisection
    true_text: str = "True"
    false_text: str = "False"
    time_scale: float = 1.0
    time_offset: float = 0.0
    time_unit: float = 1.0                                        # seconds per unit of the time Encoding
    reference: Optional[TimeReference] = None                     # time types: from what the count runs
    unit: Optional[str] = None                                    # its UnitSet's units, or None
    description: Optional[str] = None                             # shortDescription
    long_description: Optional[str] = None                        # LongDescription
    contexts: tuple[ContextCalibration, ...] = ()                 # tried in order before `calibrator`
    valid_ranges: tuple["ValidRange", ...] = ()                   # a value must lie in one of them
    size_range: Optional[tuple[int, int]] = None                  # strings: characters; binary: bytes
    initial: Any = None                                           # initialValue, as an engineering value
    members: tuple["Member", ...] = ()                            # aggregates: in the order they are packed
    element: Optional["ParameterType"] = None                     # arrays: the type of every element
    dimensions: tuple["Dimension", ...] = ()                      # arrays: outermost first
    nesting: int = 0                                              # how many structured types deep its parts go

    @property
    def count(self) -> int:
        """How many elements an array of fixed dimensions has (0 when a dimension is dynamic)."""
        total = 1
        for dimension in self.dimensions:
            if not isinstance(dimension.start, int) or not isinstance(dimension.end, int):
                return 0
            total *= dimension.end - dimension.start + 1
        return total

    def label_of(self, raw: Any) -> Optional[str]:
        """An enumeration's label of a raw value (single values first, then the ranges in order), or None."""
        label = self.labels.get(raw)
        if label is not None or not self.ranges:
            return label
        try:
            if self.ranges_disjoint:
                i = bisect_right(self.ranges, raw, key=itemgetter(0)) - 1
                return self.ranges[i][2] if i >= 0 and raw <= self.ranges[i][1] else None
            for low, high, text in self.ranges:
                if low <= raw <= high:
                    return text
        except TypeError:           # not a number
            return None
        return None

    def label_items(self) -> list[tuple[int, str]]:
        """(raw value, label) of every single value and (first value, label) of every range, by raw value."""
        return sorted([*self.labels.items(), *((low, label) for low, _, label in self.ranges)])

    def raw_of(self, label: Any) -> Optional[int]:
        """The raw value of an enumeration label: its single value, else the first value of its range."""
        for raw, text in self.labels.items():
            if text == label:
                return raw
        for low, _, text in self.ranges:
            if text == label:
                return low
        return None

    def reads_others(self) -> bool:
        """True when the engineering value depends on other parameters' values (context calibrators, or a
        math operation that names parameters)."""
        return bool(self.contexts) or bool(getattr(self.calibrator, "parameters", ()))

    def text_number(self) -> bool:
        """True for an integer or float type whose encoding writes the number as text."""
        return self.kind in ("integer", "float") and isinstance(self.encoding, StringEncoding)


# A whole number of the definition, or one taken from a parameter decoded earlier.
Count = Union[int, DynamicSize]


@dataclass(slots=True)
class Member:
    """A member of an aggregate type, packed right after the member before it."""

    name: str
    type: ParameterType
    initial: Any = None          # an aggregate argument's member's initialValue

    def __iter__(self) -> Any:
        """(name, type), as `for name, member_type in ptype.members` reads them."""
        return iter((self.name, self.type))


@dataclass(slots=True)
class Dimension:
    """One dimension of an array: the elements from `start` to `end` (zero-based, both included) are
    in the packet. The last dimension varies fastest."""

    start: Count
    end: Count


@dataclass(slots=True)
class Repeat:
    """A RepeatEntry: the entry is read `count` times, with `offset` bits skipped between two repeats."""

    count: Count
    offset: int = 0


def leaves(key: str, ptype: ParameterType) -> list[tuple[str, ParameterType]]:
    """The fields a value of `ptype` named `key` takes in a packet: itself, or an aggregate's members
    (`key.member`) and an array's elements (`key[i]`) in order, however deeply nested."""
    if ptype.kind == "aggregate":
        return [leaf for name, member in ptype.members for leaf in leaves(f"{key}.{name}", member)]
    if ptype.kind == "array":
        assert ptype.element is not None
        if not ptype.count:          # sizes known only in the packet: one field, read and written whole
            return [(key, ptype)]
        return [leaf for suffix in element_suffixes(ptype) for leaf in leaves(key + suffix, ptype.element)]
    return [(key, ptype)]


def value_leaves(key: str, ptype: ParameterType, value: Any) -> list[tuple[str, Any]]:
    """(field, value) for each field `leaves(key, ptype)` gives, of a value of `ptype` (a dict of members,
    nested lists one level a dimension; an array whose sizes the packet gives is one field)."""
    if ptype.kind == "aggregate":
        return [leaf for name, member in ptype.members for leaf in value_leaves(f"{key}.{name}", member, value[name])]
    if ptype.kind == "array" and ptype.count:
        assert ptype.element is not None
        found: list[tuple[str, Any]] = []
        for suffix in element_suffixes(ptype):
            item = value
            for index in suffix[1:-1].split("]["):
                item = item[int(index)]
            found.extend(value_leaves(key + suffix, ptype.element, item))
        return found
    return [(key, value)]


def element_suffixes(ptype: ParameterType) -> list[str]:
    """The index paths (`[i]`, `[i][j]`, ...) of the elements of an array of fixed dimensions, in packet
    order (the last dimension fastest), each index counted from 0."""
    suffixes = [""]
    for dimension in ptype.dimensions:
        assert isinstance(dimension.start, int) and isinstance(dimension.end, int)
        suffixes = [f"{suffix}[{index}]" for suffix in suffixes for index in range(dimension.end - dimension.start + 1)]
    return suffixes


@dataclass(slots=True)
class Parameter:
    """A named parameter of a given type. `name` is its public name: its own name where that is unique in
    the definition, else its full path (`/Root/Sub/NAME`), which `path` always is."""

    name: str
    type: ParameterType
    path: str = ""
    unit: Optional[str] = None                   # from the type's UnitSet
    description: Optional[str] = None            # shortDescription (the type's when the parameter has none)
    long_description: Optional[str] = None       # LongDescription (likewise)


@dataclass(slots=True)
class Location:
    """LocationInContainerInBits: `bits` from the container's start or from the end of the previous entry."""

    reference: str        # "containerStart", "previousEntry", "containerEnd" or "nextEntry"
    bits: int

    @property
    def backward(self) -> bool:
        """True when the location gives where the entry ends (counted back from the container's end or
        from the start of the entry after it) rather than where it starts."""
        return self.reference in ("containerEnd", "nextEntry")


@dataclass(slots=True)
class ParameterEntry:
    """A ParameterRefEntry of an entry list."""

    parameter: Parameter
    location: Optional[Location] = None
    include: Optional[Criterion] = None
    repeat: Optional[Repeat] = None
    dimensions: tuple[Dimension, ...] = ()       # an ArrayParameterRefEntry's subset of its array


@dataclass(slots=True)
class ContainerEntry:
    """A ContainerRefEntry: the entries of another container, inline."""

    container: str
    location: Optional[Location] = None
    include: Optional[Criterion] = None
    repeat: Optional[Repeat] = None


@dataclass(slots=True)
class IndirectEntry:
    """An IndirectParameterRefEntry: the parameter placed here is the one the calibrated value of
    `selector` names."""

    selector: str
    calibrated: bool
    location: Optional[Location] = None
    include: Optional[Criterion] = None
    repeat: Optional[Repeat] = None


Entry = Union[ParameterEntry, ContainerEntry, IndirectEntry]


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


@dataclass(slots=True)
class ValidRange:
    """A ValidRange: the values a command argument may take (`calibrated`: the engineering value is
    checked, else the raw one). A missing bound is open. The bounds of a time's engineering value are
    datetimes (absolute times) or timedeltas (relative times)."""

    minimum: Any = None
    maximum: Any = None
    min_inclusive: bool = True
    max_inclusive: bool = True
    calibrated: bool = True

    def holds(self, value: Any) -> bool:
        """True when `value` lies in the range."""
        if self.minimum is not None and (value < self.minimum if self.min_inclusive else value <= self.minimum):
            return False
        if self.maximum is not None and (value > self.maximum if self.max_inclusive else value >= self.maximum):
            return False
        return True

    def describe(self) -> str:
        """The range as a reader writes it: 0 <= x <= 10 (times as ISO 8601 instants, or seconds)."""
        low = f"{bound_text(self.minimum)} {'<=' if self.min_inclusive else '<'} " if self.minimum is not None else ""
        high = f" {'<=' if self.max_inclusive else '<'} {bound_text(self.maximum)}" if self.maximum is not None else ""
        return f"{low}x{high}"


def bound_text(bound: Any) -> str:
    """A range bound as a reader writes it."""
    if isinstance(bound, datetime.datetime):
        return bound.isoformat().replace("+00:00", "Z")
    if isinstance(bound, datetime.timedelta):
        return f"{bound.total_seconds():g} s"
    return f"{bound:g}"


@dataclass(slots=True)
class Argument:
    """An argument of a MetaCommand. `key` names its value in the command's packet (the defining command's
    path and the argument's name), so that arguments of the same name in different commands stay apart."""

    name: str
    type: ParameterType
    key: str
    initial: Any = None           # the argument's initialValue, else its type's
    description: str = ""


@dataclass
class MetaCommand:
    """A MetaCommand: its own arguments, its base command and the values the base's arguments are given
    (ArgumentAssignmentList), and the command container that lays out its packet."""

    name: str                     # the public name (short where unique)
    path: str
    arguments: list[Argument]
    base: Optional[str] = None
    assignments: dict[str, Any] = field(default_factory=dict)      # argument name -> engineering value
    container: Optional[str] = None
    fixed: dict[str, bytes] = field(default_factory=dict)         # FixedValueEntry key -> its raw bytes
    abstract: bool = False
    description: str = ""
    line: int = 0
    deferred_error: Optional[str] = None

    def describe(self) -> str:
        """Name and line, for messages."""
        return f"command {self.name!r} (line {self.line})"
