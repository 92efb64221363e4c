"""Raw values to engineering values by parameter type, and engineering values back to raw ones."""

from __future__ import annotations

import math
import numbers
from typing import Any, Callable, Optional

from bitrove_xtce.model import times
from bitrove_xtce.decoding import time_converters
from bitrove_xtce.model.calibrations import MathOperation, OutOfCalibration
from bitrove_xtce.model.criteria import Getter
from bitrove_xtce.model.member_paths import split_path, type_at, uses_contexts, value_at
from bitrove_xtce.decoding.field_codec import MalformedField, string_text
from bitrove_xtce.model.parts import (CALIBRATED_KINDS, TIME_KINDS, BinaryEncoding, FloatEncoding, IntegerEncoding,
                                      ParameterType, StringEncoding)


def checked_at_decode(ptype: ParameterType) -> bool:
    """True for a type whose field must hold one of some texts (a boolean written as text or bytes, a number
    written as text): the decoder checks each such field, and a packet where one holds something else is
    malformed."""
    return ptype.text_number() or (ptype.kind == "boolean" and not isinstance(ptype.encoding, IntegerEncoding))


def _hex(text: str) -> Optional[bytes]:
    """The bytes a hexBinary text spells, or None."""
    try:
        return bytes.fromhex(text)
    except ValueError:
        return None


def field_value(ptype: ParameterType, raw: Any) -> Any:
    """What the field of a checked_at_decode() type holds: a number written as text is that number, a
    boolean is 1 or 0; MalformedField when it holds something else. Other types: the raw value itself.
    A boolean written as text is true when the text is the type's oneStringValue and false when it is its
    zeroStringValue. One written as bytes compares them with the two values read as hexBinary (the schema's
    spelling of binary values); when those are not both hexBinary, any bit set is true."""
    encoding = ptype.encoding
    if ptype.kind == "boolean":
        if isinstance(encoding, StringEncoding):
            text = string_text(encoding, raw, len(raw) * 8)
            if text == ptype.true_text:
                return 1
            if text == ptype.false_text:
                return 0
            raise MalformedField(f"boolean text {text!r} is neither {ptype.true_text!r} nor {ptype.false_text!r}")
        if isinstance(encoding, BinaryEncoding):
            one, zero = _hex(ptype.true_text), _hex(ptype.false_text)
            if one is None or zero is None:
                return int(any(raw))
            if raw in (one, zero):
                return int(raw == one)
            raise MalformedField(f"boolean bytes {raw.hex()} are neither {one.hex()} nor {zero.hex()}")
        return raw
    if ptype.text_number():
        assert isinstance(encoding, StringEncoding)
        text = string_text(encoding, raw, len(raw) * 8)
        try:
            return int(text.strip(), 10) if ptype.kind == "integer" else float(text)
        except ValueError:
            raise MalformedField(f"{text!r} is not a {'whole ' if ptype.kind == 'integer' else ''}number") from None
    return raw


def _as_float(value: int) -> float:
    """A whole number as a float; OutOfCalibration when it is too wide for one."""
    try:
        return float(value)
    except OverflowError:
        raise OutOfCalibration(f"calibrated value {value} is too wide for a float") from None


def _calibrate(calibrator: Any, raw: Any, get: Optional[Getter]) -> Any:
    """calibrator's value of raw; OutOfCalibration for a raw value too wide for a float."""
    try:
        if isinstance(calibrator, MathOperation):
            return calibrator.evaluate(raw, get)
        return calibrator.calibrate(raw)
    except OverflowError:
        raise OutOfCalibration(f"raw value {raw} is too wide for a floating-point calibration") from None


def calibrator_of(ptype: ParameterType, get: Optional[Getter]) -> Any:
    """The calibrator of a value of `ptype` in a packet whose values `get` reads: the first context
    calibrator whose match holds, else the default one (None: none). Without a packet, the default one."""
    if get is not None:
        for context in ptype.contexts:
            if context.match.evaluate(get):
                return context.calibrator
    return ptype.calibrator


def engineering(ptype: ParameterType, raw: Any, get: Optional[Getter] = None) -> Any:
    """The engineering value of a raw value; OutOfCalibration when the calibration or enumeration has none.
    `get` reads the packet's other values, which choose among context calibrators."""
    kind = ptype.kind
    if raw is None and kind in ("aggregate", "array"):      # a read() row without this parameter
        return None
    if kind == "aggregate":
        return {member.name: engineering(member.type, raw[member.name], get) for member in ptype.members}
    if kind == "array":
        element = ptype.element
        if element is not None and element.kind == "integer" and element.calibrator is None and not element.contexts \
                and not element.text_number():
            return _each(ptype, raw, None)        # integers without calibration: the raw values themselves
        return _each(ptype, raw, lambda element, value: engineering(element, value, get))
    if ptype.text_number() or (kind == "boolean" and not isinstance(ptype.encoding, IntegerEncoding)):
        raw = field_value(ptype, raw)
    calibrator = calibrator_of(ptype, get) if ptype.contexts else ptype.calibrator
    if calibrator is not None and kind in CALIBRATED_KINDS:
        value = _calibrate(calibrator, raw, get)
        if kind != "integer" and isinstance(value, int):       # a math operation's whole result
            value = _as_float(value)
    elif kind == "float":
        value = float(raw)
    else:
        value = raw
    if kind == "enumerated":
        label = ptype.label_of(raw)
        if label is None:
            raise OutOfCalibration(f"raw value {raw} is not in the enumeration of type {ptype.name!r}")
        return label
    if kind == "boolean":
        return ptype.true_text if raw else ptype.false_text
    if kind == "string":
        encoding = ptype.encoding
        assert isinstance(encoding, StringEncoding)
        return string_text(encoding, raw, len(raw) * 8)
    if kind in TIME_KINDS:
        return time_value(ptype, value, get)
    return value


def _each(ptype: ParameterType, value: Any, convert: Optional[Callable[[ParameterType, Any], Any]]) -> list:
    """convert(element type, element) over an array value (a list nested once per dimension, a list of
    repeats when the type has none), in new lists (convert None: the elements as they are); None stays
    None (a repeat that an include condition left out)."""
    assert ptype.element is not None
    if not isinstance(value, (list, tuple)):
        raise TypeError(f"the value of an array or a repeated entry is a list, not {type(value).__name__}")

    def level(items: Any, depth: int) -> list:
        if depth + 1 < len(ptype.dimensions):
            return [level(item, depth + 1) for item in items]
        if convert is None:
            return list(items)
        return [None if item is None else convert(ptype.element, item) for item in items]
    return level(value, 0)


def needs_packet(ptype: ParameterType) -> bool:
    """Whether a type's engineering values need the packet's other values: context calibrators, a math
    operation that reads other parameters, or an absolute time counted from another parameter's time."""
    return ptype.reads_others() or (ptype.kind == "absolute_time" and ptype.reference is not None
                                    and ptype.reference.offset_from is not None)


def time_instant_ns(ptype: ParameterType, raw: Any, get: Optional[Getter]) -> int:
    """The UTC instant (absolute time with a ReferenceTime) or the duration (relative time) of a raw
    time value, in whole nanoseconds."""
    calibrator = calibrator_of(ptype, get) if ptype.contexts else ptype.calibrator
    value = calibrator.calibrate(raw) if calibrator is not None else raw
    if ptype.kind == "relative_time":
        return time_count(ptype, value)
    return times.civil(*time_instant(ptype, value, get))


def time_count(ptype: ParameterType, value: Any) -> int:
    """Whole nanoseconds of a time type's calibrated count: the Encoding's scale and offset, then its units."""
    if ptype.time_scale != 1.0 or ptype.time_offset != 0.0:
        value = value * ptype.time_scale + ptype.time_offset
    if ptype.time_unit != 1.0:
        value = value * ptype.time_unit
    return times.nanoseconds(value)


def time_instant(ptype: ParameterType, value: Any, get: Optional[Getter]) -> tuple[times.Epoch, int]:
    """The epoch a time type counts from at the end of its OffsetFrom chain, and the instant (nanoseconds on
    that epoch's scale) of its calibrated count `value`."""
    count = time_count(ptype, value)
    reference = ptype.reference
    assert reference is not None
    if reference.epoch is not None:
        point = times.epoch(reference.epoch)
        return point, point.origin + count
    base_type = reference.offset_type
    assert base_type is not None and reference.offset_from is not None
    try:
        if get is None:
            raise KeyError(reference.offset_from)
        base_raw = get(reference.offset_from, False)
    except KeyError:
        raise OutOfCalibration(f"a time of type {ptype.name!r} counts from {reference.offset_from!r}, "
                               f"which this packet does not hold") from None
    calibrator = calibrator_of(base_type, get)
    point, base = time_instant(base_type, calibrator.calibrate(base_raw) if calibrator else base_raw, get)
    return point, base + count


def time_value(ptype: ParameterType, value: Any, get: Optional[Getter]) -> Any:
    """A time's engineering value from its calibrated count: a UTC datetime for an absolute time with a
    ReferenceTime, a timedelta for a relative time; an absolute time without one stays a count of seconds."""
    if ptype.kind == "relative_time":
        return times.as_timedelta(time_count(ptype, value))
    if ptype.reference is None:
        if ptype.time_scale != 1.0 or ptype.time_offset != 0.0:
            return value * ptype.time_scale + ptype.time_offset
        return value
    point, instant = time_instant(ptype, value, get)
    return times.as_datetime(times.civil(point, instant))


def time_quantum(value: Any) -> float:
    """Seconds to which a time value is written: a datetime or timedelta holds microseconds, numpy's
    datetime64 and timedelta64 (as read() gives them) nanoseconds, a number is exact."""
    if isinstance(value, numbers.Real):
        return 0.0
    return 1e-9 if type(value).__name__ in ("datetime64", "timedelta64") or hasattr(value, "nanosecond") \
        or hasattr(value, "nanoseconds") else 1e-6


def time_tick(ptype: ParameterType) -> float:
    """Seconds one raw unit of a time type stands for (infinite where a calibrator makes it vary, so that
    no tolerance applies)."""
    if ptype.calibrator is not None or ptype.contexts:
        return math.inf
    return abs(ptype.time_scale * ptype.time_unit)


def time_count_back(ptype: ParameterType, value: Any, get: Optional[Getter]) -> Any:
    """The calibrated count (before the Encoding's scale and offset) of a time's engineering value: a
    datetime or datetime64 for an absolute time with a ReferenceTime, a timedelta or timedelta64 for a
    relative one, or a number, taken as the count after scale and offset."""
    if isinstance(value, (int, float)):
        count_seconds: Any = value
    else:
        if ptype.kind == "relative_time":
            count = times.count_of_value(value)
        elif ptype.reference is None:
            raise TypeError(f"type {ptype.name!r} has no ReferenceTime: give its count of seconds, not {value!r}")
        else:
            civil = times.civil_of_value(value)
            reference = ptype.reference
            if reference.epoch is not None:
                point = times.epoch(reference.epoch)
                base = point.origin
            else:
                assert reference.offset_type is not None and reference.offset_from is not None
                base_type = reference.offset_type
                base_raw = get(reference.offset_from, False) if get is not None else None
                if base_raw is None:
                    raise NotInvertible(f"a time of type {ptype.name!r} counts from {reference.offset_from!r}, "
                                        f"which has no value")
                calibrator = calibrator_of(base_type, get)
                point, base = time_instant(base_type, calibrator.calibrate(base_raw) if calibrator else base_raw, get)
            count = (times.atomic_from_civil(civil) if point.atomic else civil) - base
        if ptype.time_unit == 1.0 and count % times.NS == 0:
            count_seconds = count // times.NS
        else:
            count_seconds = count / times.NS / ptype.time_unit
    if ptype.time_scale != 1.0 or ptype.time_offset != 0.0:
        return (count_seconds - ptype.time_offset) / ptype.time_scale
    return count_seconds


class NotInvertible(ValueError):
    """An engineering value that cannot be turned back into a raw value: give the raw value instead."""


class NotExact(ValueError):
    """An engineering value that falls between two raw values of an integer field."""


def raw_from_engineering(ptype: ParameterType, value: Any, get: Optional[Getter] = None,
                         rounding: bool = False) -> Any:
    """The raw value whose engineering value is `value`; NotInvertible where the calibration cannot be inverted.
    `get` reads the packet's other values, which choose among context calibrators. An integer field takes
    the raw value whose engineering value is `value` exactly; with `rounding`, the nearest one."""
    kind = ptype.kind
    if kind == "aggregate":
        if not isinstance(value, dict):
            raise TypeError(f"an aggregate value of type {ptype.name!r} is a dict, not {type(value).__name__}")
        unknown = set(value) - {member.name for member in ptype.members}
        if unknown:
            raise TypeError(f"type {ptype.name!r} has no member {sorted(unknown)[0]!r}")
        missing = [member.name for member in ptype.members if member.name not in value]
        if missing:
            raise TypeError(f"no value given for member {missing[0]!r} of type {ptype.name!r}")
        return {member.name: raw_from_engineering(member.type, value[member.name], get) for member in ptype.members}
    if kind == "array":
        return _each(ptype, value, lambda element, item: raw_from_engineering(element, item, get))
    if kind == "enumerated":
        raw = ptype.raw_of(value)
        if raw is None:
            raise NotInvertible(f"{value!r} is not a label of enumeration {ptype.name!r}")
        return raw
    if kind == "boolean":
        if value in (True, ptype.true_text):
            truth = True
        elif value in (False, ptype.false_text):
            truth = False
        else:
            raise NotInvertible(f"{value!r} is neither {ptype.true_text!r} nor {ptype.false_text!r}")
        if isinstance(ptype.encoding, StringEncoding):
            return ptype.true_text if truth else ptype.false_text
        if isinstance(ptype.encoding, BinaryEncoding):
            one, zero = _hex(ptype.true_text), _hex(ptype.false_text)
            if one is None or zero is None:
                raise NotInvertible(f"boolean {ptype.name!r} has no bytes for {value!r}; give its raw value")
            return one if truth else zero
        return int(truth)
    if kind in ("string", "binary"):
        return value
    given = value
    if kind in TIME_KINDS and not isinstance(value, (bool, numbers.Real)):
        value = time_count_back(ptype, value, get)       # a datetime or timedelta: refused there if it is not
    elif isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"a {kind} value is a number, not {type(value).__name__} {value!r}")
    elif kind in TIME_KINDS:
        value = time_count_back(ptype, value, get)
    calibrator = calibrator_of(ptype, get) if ptype.contexts else ptype.calibrator
    if calibrator is not None:
        if not calibrator.invertible():
            raise NotInvertible(f"the calibration of type {ptype.name!r} cannot be inverted")
        try:
            value = calibrator.uncalibrate(value)
        except OutOfCalibration as error:
            raise NotInvertible(str(error)) from None
    if isinstance(ptype.encoding, IntegerEncoding):
        if isinstance(value, int):
            return value
        if not math.isfinite(value):
            raise ValueError(f"{given!r} has no raw value in an integer field")
        nearest = round(value)
        tick = time_tick(ptype) if kind in TIME_KINDS and not isinstance(given, numbers.Real) else math.inf
        if tick != math.inf:
            # A datetime holds the time of a raw count to its microsecond, a datetime64 to its nanosecond.
            if rounding or time_quantum(given) * (1 + 1e-9) >= abs(value - nearest) * tick:
                return nearest
            low = math.floor(value)
            raise NotExact(f"{given!r} falls between the raw values {low} and {low + 1}; pass rounding=True "
                           f"to take the nearest")
        # On a raw value when the inverse lands on one but for the rounding error of float arithmetic
        # (0.3 / 0.1 is 2.9999999999999996), or when the value is what that raw value reads as.
        # A time is exact to the nanosecond its datetime64 holds.
        if rounding or abs(value - nearest) <= 1e-9 * max(1.0, abs(value)) \
                or (kind in TIME_KINDS and abs(value - nearest) * abs(ptype.time_scale) <= 1e-9) \
                or engineering(ptype, nearest, get) == given:
            return nearest
        low = math.floor(value)
        raise NotExact(f"{given!r} falls between the raw values {low} and {low + 1}; pass rounding=True "
                       f"to take the nearest")
    if isinstance(ptype.encoding, FloatEncoding):
        return float(value)
    if ptype.text_number():        # the text of the number, which encode_string writes
        return str(round(value)) if ptype.kind == "integer" else repr(float(value))
    return value


__all__ = ["engineering", "raw_from_engineering", "NotInvertible", "NotExact", "OutOfCalibration", "MalformedField",
           "PacketValues", "Contextual", "NeedsContext"]


class NeedsContext(Exception):
    """Raised by the converter of a type with context calibrators, which needs the packet's other values."""


class Contextual:
    """The converter of a type with context calibrators: called with the raw value alone it raises
    NeedsContext; convert() takes the packet's values too."""

    __slots__ = ("ptype",)

    def __init__(self, ptype: ParameterType) -> None:
        self.ptype = ptype

    def __call__(self, raw: Any) -> Any:
        raise NeedsContext(self.ptype.name)

    def convert(self, raw: Any, get: Getter) -> Any:
        """engineering() of `raw` in a packet whose values `get` reads."""
        return engineering(self.ptype, raw, get)


class OffsetContextual(Contextual):
    """The converter of an absolute time counted from another time of the packet: `offset` (an
    OffsetTime) reads that time's count straight from the packet's raw values."""

    __slots__ = ("offset",)

    def __init__(self, ptype: ParameterType, offset: time_converters.OffsetTime) -> None:
        super().__init__(ptype)
        self.offset = offset


class PacketValues:
    """A packet's raw values, and engineering values computed when first asked for: `get` is what
    criteria and context calibrators read. convert(name, raw, get) gives one engineering value."""

    __slots__ = ("raw", "convert", "values", "errors", "busy", "types")

    def __init__(self, raw: dict, convert: Callable[[str, Any, Getter], Any], types: Optional[dict] = None) -> None:
        # types (parameter name -> type), when given, converts just the member a path reaches
        self.raw, self.convert, self.types = raw, convert, types
        self.values: dict[str, Any] = {}
        self.errors: dict[str, str] = {}        # name -> why it has no engineering value
        self.busy: set[str] = set()

    def get(self, name: str, calibrated: bool) -> Any:
        """The raw or engineering value of `name`; KeyError when it is not decoded or has no engineering
        value. A context match that names the parameter being calibrated reads its raw value."""
        try:
            value = self.raw[name]
        except KeyError:
            return self.member(name, calibrated)
        if not calibrated or name in self.busy:
            return value
        if name in self.values:
            return self.values[name]
        if name in self.errors:
            raise KeyError(name)
        self.busy.add(name)
        try:
            result = self.convert(name, value, self.get)
        except (OutOfCalibration, MalformedField) as error:
            self.errors[name] = str(error)
            raise KeyError(name) from None
        finally:
            self.busy.discard(name)
        self.values[name] = result
        return result

    def member(self, name: str, calibrated: bool) -> Any:
        """The value a member or element path (PARAM.member, PARAM[2]) reaches; KeyError when there is none."""
        found = split_path(name, self.raw)
        if found is None or not found[1]:
            raise KeyError(name)
        parameter, steps = found
        if not calibrated:
            return value_at(self.raw[parameter], steps)
        if self.types is None:
            return value_at(self.get(parameter, True), steps)
        ptype = type_at(self.types[parameter], steps)
        if ptype is None:
            raise KeyError(name)
        try:
            return engineering(ptype, value_at(self.raw[parameter], steps), self.get)
        except (OutOfCalibration, MalformedField):
            raise KeyError(name) from None


def takes_packet(ptype: ParameterType) -> bool:
    """Whether converter() gives a Contextual: the engineering value needs the packet's other values
    (a member's or element's contexts too)."""
    return uses_contexts(ptype) or needs_packet(ptype)


def converter(ptype: ParameterType) -> Any:
    """engineering() for one parameter type as a function of the raw value alone, or None where the
    engineering value is the raw value; a Contextual for a type with context calibrators. Raises what
    engineering() raises."""
    if takes_packet(ptype):
        offset = time_converters.offset_time(ptype)
        return OffsetContextual(ptype, offset) if offset is not None else Contextual(ptype)
    kind, calibrator = ptype.kind, ptype.calibrator
    if kind in ("aggregate", "array"):
        return lambda raw: engineering(ptype, raw)
    if kind == "enumerated":
        labels = ptype.labels
        if ptype.ranges:
            return lambda raw: engineering(ptype, raw)

        def label(raw: Any) -> Any:
            try:
                return labels[raw]
            except KeyError:
                raise OutOfCalibration(f"raw value {raw} is not in the enumeration of type {ptype.name!r}") from None
        return label
    if checked_at_decode(ptype) or isinstance(calibrator, MathOperation):
        return lambda raw: engineering(ptype, raw)
    if kind == "boolean":
        true_text, false_text = ptype.true_text, ptype.false_text
        return lambda raw: true_text if raw else false_text
    if kind in TIME_KINDS:
        fast = time_converters.epoch_time(ptype)
        return fast if fast is not None else lambda raw: engineering(ptype, raw)
    if kind == "string":
        return lambda raw: engineering(ptype, raw)
    if calibrator is not None:
        function = calibrator.function()
        if kind == "integer" and isinstance(ptype.encoding, IntegerEncoding) and ptype.encoding.bits > 64:
            return lambda raw: engineering(ptype, raw)       # a value too wide for a float has none
        return function
    return float if kind == "float" else None
