"""Native forms of the raw-to-engineering conversions: a Calibration for each parameter type whose
conversion the native core runs (polynomials, splines of order 0 and 1, enumerations, booleans, float(),
times counted from an epoch or from other times' counts), giving the floats, labels, datetimes and
timedeltas that engineering() gives; and context calibrators whose matches the core evaluates
(native_contexts). Types without one (strings, calibrated times, calibrators the core does not run)
keep their Python converter."""

from __future__ import annotations

from typing import Any, Optional

from bitrove_xtce._native import Calibration, EngineeringValues
from bitrove_xtce.decoding import time_converters
from bitrove_xtce.decoding.engineering import (OffsetContextual, checked_at_decode, converter, needs_packet,
                                               takes_packet)
from bitrove_xtce.decoding.lazy_table import LazyTable
from bitrove_xtce.decoding.native_contexts import context_calibration
from bitrove_xtce.decoding.packet_pass import PacketPass
from bitrove_xtce.model import leap_seconds, times
from bitrove_xtce.model.calibrations import Polynomial, Spline
from bitrove_xtce.model.parts import IntegerEncoding, ParameterType


def _scales(ptype: ParameterType) -> Optional[tuple[float, float, float]]:
    """A plain time type's scale, offset and unit, when all are floats (as the loader makes them: the
    core works them as doubles, as time_converters.count_function does); else None."""
    if not time_converters.plain(ptype):
        return None
    scales = (ptype.time_scale, ptype.time_offset, ptype.time_unit)
    return scales if all(type(number) is float for number in scales) else None


def _instant(ptype: ParameterType, point: times.Epoch, fallback: Any, chain: tuple) -> Optional[Calibration]:
    """Calibration("instant") of a type counted from `point` (through the counts of `chain`)."""
    scales = _scales(ptype)
    if scales is None or not -2 ** 63 <= point.origin < 2 ** 63:
        return None
    table = None
    if point.atomic:
        try:
            table = leap_seconds.table()
        except leap_seconds.LeapSecondsUnavailable:        # the Python converter says so, value by value
            return None
    # The table is checked, value by value, to still be the one leap_seconds holds.
    return Calibration("instant", *scales, point.origin, fallback, table, vars(leap_seconds), chain)


def time_calibration(ptype: ParameterType) -> Optional[Calibration]:
    """The Calibration of a relative time, or of an absolute time counted from an Epoch, whose raw value is
    its count; values it does not convert (beyond range, past the leap list's expiry) go to the Python
    converter, time_converters.epoch_time."""
    fallback = time_converters.epoch_time(ptype)
    scales = _scales(ptype)
    if fallback is None or scales is None:
        return None
    if ptype.kind == "relative_time":
        return Calibration("duration", *scales, fallback)
    assert ptype.reference is not None and ptype.reference.epoch is not None
    return _instant(ptype, times.epoch(ptype.reference.epoch), fallback, ())


def offset_calibration(ptype: ParameterType) -> Optional[Calibration]:
    """The Calibration of an absolute time counted OffsetFrom other plain time counts of its packet down to
    an Epoch (time_converters.offset_chain): it reads those counts in the packet's raw values, and gives
    None (the packet then worked out one by one) where they are not plain numbers."""
    chain = []
    current, seen = ptype, set()
    while True:
        reference = current.reference
        if reference is None or current.kind != "absolute_time" or _scales(current) is None or id(current) in seen:
            return None
        seen.add(id(current))
        if reference.epoch is not None:
            break
        if reference.offset_type is None or reference.offset_from is None:
            return None
        current = reference.offset_type
        scales = _scales(current)
        if scales is None:
            return None
        chain.append((reference.offset_from, scales))
    if not chain:
        return None
    return _instant(ptype, times.epoch(reference.epoch), None, tuple(chain))


def native_calibration(ptype: ParameterType) -> Optional[Calibration]:
    """The Calibration that converts raw values of `ptype` as engineering() does, or None where the
    engineering value is worked out in Python (or is the raw value itself)."""
    # The same cases as engineering.converter: what it leaves to engineering() stays in Python.
    if needs_packet(ptype):
        return None
    kind, calibrator = ptype.kind, ptype.calibrator
    try:
        if kind in ("absolute_time", "relative_time"):
            return time_calibration(ptype)
        if kind == "enumerated":
            return None if ptype.ranges else Calibration("enumeration", ptype.labels)
        if checked_at_decode(ptype) or kind not in ("integer", "float", "boolean"):
            return None
        if kind == "boolean":
            return Calibration("boolean", ptype.false_text, ptype.true_text)
        if kind == "integer" and isinstance(ptype.encoding, IntegerEncoding) and ptype.encoding.bits > 64:
            return None
        if type(calibrator) is Polynomial:
            return Calibration("polynomial", calibrator.coefficients)
        if type(calibrator) is Spline and calibrator.order in (0, 1) and \
                all(order == calibrator.order for order in calibrator.orders):     # one order throughout
            return Calibration("spline", calibrator.raws, calibrator.calibrateds, calibrator.order, calibrator.extrapolate)
        if calibrator is None and kind == "float":
            return Calibration("float")
    except (TypeError, ValueError):      # labels or points the core does not take: the Python path has them
        return None
    return None


class Converters(LazyTable):
    """Parameter name -> converter of its raw value (engineering.converter; None: the raw value itself).
    `native(raw)` gives a packet's engineering values in one native pass (None when some value has none:
    those are then worked out one by one); `calibrations` maps each name to its Calibration or None;
    `columns` is `calibrations` with the Calibrations of times offset from others, for read().
    Each entry is made when a packet first meets its name (LazyTable); `native` and `columns`, which
    need to know every name worked out after the native pass, when first asked for."""

    __slots__ = ("types", "native", "calibrations", "columns", "by_type", "natively")
    # Whether context calibrators are chosen in the native pass (False: all in PacketPass, in Python).
    contexts_natively = True

    def __init__(self, types: dict[str, ParameterType]) -> None:
        super().__init__(types, lambda name: converter(types[name]))
        self.types = types
        self.natively = self.contexts_natively      # as it is now, though `native` is made later
        # One Calibration per type, shared by its parameters (and so is a spline's table of values).
        self.by_type: dict[int, Optional[Calibration]] = {}
        self.calibrations = LazyTable(types, self._calibration)

    def _calibration(self, name: str) -> Optional[Calibration]:
        ptype = self.types[name]
        found = self.by_type.get(id(ptype), False)
        if found is False:
            found = self.by_type.setdefault(id(ptype), native_calibration(ptype))
        return found

    def __getattr__(self, name: str) -> Any:
        # `native` and `columns` are made together on first use (after that, their slots answer).
        if name not in ("native", "columns"):
            raise AttributeError(name)
        self._passes()
        return object.__getattribute__(self, name)

    def _passes(self) -> None:
        """Make `native` and `columns`."""
        types = self.types
        # The names worked out after the native pass: those whose converter is a Contextual, in the
        # definition's order (the converters of the others are made when first met).
        contextual = [name for name, ptype in types.items() if takes_packet(ptype)]
        # Times counted from other times' counts read them in the native pass (their Calibrations are
        # not in `calibrations`: a Layout's unpack_values has no packet to read them in).
        by_offset: dict[int, Optional[Calibration]] = {}
        offsets: dict[str, Calibration] = {}
        for name in contextual:
            ptype = types[name]
            if isinstance(self[name], OffsetContextual):
                found = by_offset[id(ptype)] if id(ptype) in by_offset else \
                    by_offset.setdefault(id(ptype), offset_calibration(ptype))
                if found is not None:
                    offsets[name] = found
        # Values that need the packet's other values (context calibrators, times counted from another
        # time the core does not take) are worked out after the native pass, which copies their raw values
        # meanwhile.
        later = [name for name in contextual if name not in offsets]
        # Context calibrators the native pass chooses; PacketPass decides the packets it leaves undecided.
        contexts: dict[str, Calibration] = {}
        by_context: dict[int, Optional[Calibration]] = {}
        for name in later if self.natively else ():
            ptype = types[name]
            if id(ptype) not in by_context:
                by_context[id(ptype)] = context_calibration(ptype, types, self, self.calibrations)
            if by_context[id(ptype)] is not None:
                contexts[name] = by_context[id(ptype)]
        calibrations = self.calibrations
        # The other names' entries are made when the native pass first meets them.
        table = LazyTable(types, lambda name: calibrations[name] or self[name])
        for name in later:
            table[name] = contexts.get(name)
        for name, found in offsets.items():
            table[name] = found
        native = EngineeringValues(table)
        self.native = PacketPass(native, self, later, skip=offsets.keys(), chosen=contexts.keys()) \
            if later else native
        # What read() converts whole columns with: a time offset from others takes their columns too.
        columns = LazyTable(types, calibrations.__getitem__)
        for name, found in offsets.items():
            columns[name] = found
        self.columns = columns

    def aligned(self, names: list[str]) -> Optional[tuple]:
        """The Calibration (or None: the raw value itself) of each name, in order, for a Layout's
        unpack_values; None when some name's engineering value is worked out in Python."""
        out = []
        for name in names:
            if name not in self:             # a field that is not a parameter of its own
                return None
            calibration = self.calibrations[name]
            if calibration is None and self[name] is not None:
                return None
            out.append(calibration)
        return tuple(out)
