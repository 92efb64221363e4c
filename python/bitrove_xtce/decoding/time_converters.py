"""Time values packet by packet at speed: per-type converters with the epoch, the Encoding's scale and
units and the leap-second interval worked out once, giving exactly what engineering.time_value gives.

A packets() loop converts a time in every packet, and consecutive packets nearly always fall within
the same span of constant TAI - UTC: the last span that held is tried before the leap-second table is
searched. Counts are summed as whole nanoseconds (the coarse and fine parts of a time code included)
before leap seconds are applied, as times.civil does.

The native pass (native_calibrations.time_calibration) converts most times itself; these converters
give the values it hands back (a count beyond range, an instant past the leap list's expiry), with the
package's messages and warning, and are what its results are tested against."""

from __future__ import annotations

import datetime
from bisect import bisect_right
from math import floor
from typing import Any, Callable, Optional

from bitrove_xtce.model import leap_seconds, times
from bitrove_xtce.model.calibrations import OutOfCalibration
from bitrove_xtce.model.parts import FloatEncoding, IntegerEncoding, ParameterType

NS = times.NS
_INFINITY = float("inf")


class LeapSpans:
    """times.civil_from_atomic, remembering the span of constant TAI - UTC that held last. The span is
    one tuple, replaced whole, so that threads sharing it never see half of one span and half of another."""

    __slots__ = ("span",)

    # (table, low, high, offset, cap, last, vouched): atomic instants in [low, high) take TAI - UTC =
    # offset ns; civil instants are capped at cap (the last nanosecond before an inserted leap second) unless
    # the span is the table's last, where instants from `vouched` on are past the list's expiry.
    EMPTY = (None, _INFINITY, -_INFINITY, 0, 0, False, _INFINITY)

    def __init__(self) -> None:
        self.span: tuple = self.EMPTY

    def civil(self, atomic: int) -> int:
        """The UTC instant of an atomic one (nanoseconds); inside a leap second, the nanosecond before it ends."""
        table, low, high, offset, cap, last, vouched = self.span
        if not (low <= atomic < high) or table is not leap_seconds._TABLE:
            table, low, high, offset, cap, last, vouched = self.span = self._find(atomic)
        civil = atomic - offset
        if last:
            if civil >= vouched:
                leap_seconds.check_expiry(civil // NS)       # warns once
        elif civil > cap:
            civil = cap
        return civil

    @staticmethod
    def _find(atomic: int) -> tuple:
        """The span holding `atomic` (the first one also holds every instant before it)."""
        table = leap_seconds.table()
        starts = times.atomic_starts()
        i = max(bisect_right(starts, atomic) - 1, 0)
        last = i + 1 >= len(table.utc)
        # check_expiry is quiet for a UTC second before the expiry: civil // NS < expires
        vouched = _INFINITY if table.expires is None else table.expires * NS
        return (table, starts[i] if i > 0 else -_INFINITY, _INFINITY if last else starts[i + 1],
                table.offsets[i] * NS, 0 if last else table.utc[i + 1] * NS - 1, last, vouched)


SPANS = LeapSpans()
_EPOCH = times.UNIX_EPOCH
_TIMEDELTA = datetime.timedelta


def count_function(ptype: ParameterType) -> Callable[[Any], int]:
    """engineering.time_count for one type: whole nanoseconds of a count, its scale and units applied."""
    scale, offset, unit = ptype.time_scale, ptype.time_offset, ptype.time_unit
    plain = scale == 1.0 and offset == 0.0 and unit == 1.0
    scaled = scale != 1.0 or offset != 0.0
    limit = times.LIMIT

    def count(value: Any) -> int:
        if plain and type(value) is int:
            result = value * NS
            if -limit < result < limit:
                return result
            return times.nanoseconds(value)           # raises with its message
        if scaled:
            value = value * scale + offset
        if unit != 1.0:
            value = value * unit
        if type(value) is float and value == value and -1e9 < value < 1e9:
            whole = floor(value)                   # times.nanoseconds, for a float well inside its range
            return whole * NS + round((value - whole) * 1e9)
        return times.nanoseconds(value)
    return count


def _datetime(civil: int) -> datetime.datetime:
    """times.as_datetime."""
    try:
        return _EPOCH + _TIMEDELTA(microseconds=civil // 1000)
    except OverflowError:
        return times.as_datetime(civil)          # raises with its message


def plain(ptype: ParameterType) -> bool:
    """Whether a time type's raw value is its count: a number field, no calibrator, no context calibrators."""
    return ptype.calibrator is None and not ptype.contexts and isinstance(ptype.encoding, (IntegerEncoding,
                                                                                         FloatEncoding))


def epoch_time(ptype: ParameterType) -> Optional[Callable[[Any], Any]]:
    """The engineering value (a UTC datetime) of a raw count of an absolute time type counted from an
    Epoch, or a timedelta for a relative time type; None for other types, which keep the general path."""
    if not plain(ptype):
        return None
    count = count_function(ptype)
    if ptype.kind == "relative_time":
        return lambda raw: times.as_timedelta(count(raw))
    reference = ptype.reference
    if ptype.kind != "absolute_time" or reference is None or reference.epoch is None:
        return None
    point = times.epoch(reference.epoch)
    origin = point.origin
    if point.atomic:
        civil = SPANS.civil
        return lambda raw: _datetime(civil(origin + count(raw)))
    return lambda raw: _datetime(origin + count(raw))


class NotAtSpeed(Exception):
    """A packet the fast path does not take (the time it counts from is not a plain count in it): the
    general path works out its values."""


def offset_chain(ptype: ParameterType) -> Optional[tuple[list[tuple[str, Callable[[Any], int]]], times.Epoch]]:
    """For an absolute time type counted OffsetFrom others down to an Epoch, all without calibrators: the
    parameters it counts from, each with its count function, nearest first, and the epoch; else None."""
    chain: list[tuple[str, Callable[[Any], int]]] = []
    current = ptype
    seen: set[int] = set()
    while True:
        reference = current.reference
        if reference is None or current.kind != "absolute_time" or not plain(current) or id(current) in seen:
            return None
        seen.add(id(current))
        if reference.epoch is not None:
            return chain, times.epoch(reference.epoch)
        if reference.offset_type is None or reference.offset_from is None:
            return None
        current = reference.offset_type
        chain.append((reference.offset_from, count_function(current)))


class OffsetTime:
    """The converter of an absolute time counted from another time parameter of the same packet:
    value(raw, packet_raw) reads the counts it is offset from in the packet's raw values."""

    __slots__ = ("count", "chain", "origin", "atomic")

    def __init__(self, ptype: ParameterType, chain: list, point: times.Epoch) -> None:
        self.count = count_function(ptype)
        self.chain, self.origin, self.atomic = chain, point.origin, point.atomic

    def value(self, raw: Any, packet_raw: dict) -> datetime.datetime:
        """The UTC datetime of `raw` in a packet whose raw values are `packet_raw`; NotAtSpeed when a
        count it is offset from is not a plain number there."""
        instant = self.origin + self.count(raw)
        for name, count in self.chain:
            base = packet_raw.get(name)
            if type(base) is not int and type(base) is not float:
                raise NotAtSpeed(name)
            instant += count(base)
        return _datetime(SPANS.civil(instant) if self.atomic else instant)


def offset_time(ptype: ParameterType) -> Optional[OffsetTime]:
    """The OffsetTime of a type counted OffsetFrom another time, or None where the general path is needed."""
    found = offset_chain(ptype)
    if found is None or not found[0]:
        return None
    return OffsetTime(ptype, *found)


__all__ = ["epoch_time", "offset_time", "OffsetTime", "NotAtSpeed", "LeapSpans", "OutOfCalibration"]
