"""Engineering values of whole columns: the per-value conversions of engineering.py, vectorised with NumPy
where they are arithmetic (the same operations in the same order, so the same floats)."""

from __future__ import annotations

from typing import Any, Callable, Optional

from bitrove_xtce._native import Calibration
from bitrove_xtce.model.calibrations import MathOperation, OutOfCalibration, Polynomial, Spline
from bitrove_xtce.decoding.engineering import engineering, time_instant_ns
from bitrove_xtce.model import leap_seconds, times
from bitrove_xtce.decoding.field_codec import MalformedField
from bitrove_xtce.model.parts import CALIBRATED_KINDS, TIME_KINDS, ParameterType

try:
    import numpy
except ImportError:       # NumPy is optional: columns are then converted value by value
    numpy = None


def native_column(ptype: ParameterType, calibration: Calibration, raw: Any, bad: Callable[[int, str], None]) -> Any:
    """calibration.column(raw), with None (and `bad` told why, in engineering()'s words) in each row
    without an engineering value; None when `raw` is not a buffer of numbers."""
    if ptype.kind in TIME_KINDS:
        return _native_time_column(ptype, calibration, raw, bad)
    try:
        values, missing = calibration.column(raw)
    except (TypeError, BufferError, ValueError):
        return None
    if not missing:
        return values
    out = values if isinstance(values, list) else list(values)
    for row in missing:
        value = raw[row]
        value = value.item() if hasattr(value, "item") else value
        try:       # the message, worked out as engineering() works it out
            out[row] = engineering(ptype, value)
        except (OutOfCalibration, MalformedField) as error:
            out[row] = None
            bad(row, str(error))
    return out


def _native_time_column(ptype: ParameterType, calibration: Calibration, raw: Any,
                        bad: Callable[[int, str], None], own: Any = None) -> Any:
    """_time_column by the native core: the same nanoseconds, NaT rows, messages and leap-list warning;
    None where the core leaves the column to the NumPy code. `own`: the time's own column, when `raw` is
    the tuple of the columns of an OffsetFrom chain."""
    if numpy is None:
        return None
    try:
        found = calibration.column(raw)
    except (TypeError, BufferError, ValueError):
        return None
    if found is None:
        return None
    values, missing, latest = found
    if latest is not None:
        leap_seconds.check_expiry(latest // times.NS)
    dtype = "m8[ns]" if ptype.kind == "relative_time" else "M8[ns]"
    if missing:
        counts = numpy.asarray(raw if own is None else own)
        for row in missing:
            bad(row, f"time count {counts[row]} is beyond the range of {dtype.replace('M8', 'datetime64')}")
    return numpy.asarray(values).view(dtype)


def native_offset_column(ptype: ParameterType, name: str, calibration: Optional[Calibration], raw_columns: dict,
                         bad: Callable[[int, str], None]) -> Any:
    """offset_time_column by the native core, for a time with a Calibration of its OffsetFrom chain: the
    columns of the times it counts from, nearest first, summed with its own; None where it does not apply
    or the core leaves the column to the NumPy code."""
    if calibration is None or ptype.kind != "absolute_time" or ptype.reference is None \
            or ptype.reference.offset_from is None:
        return None
    names, link = [name], ptype
    while link.reference is not None and link.reference.offset_from is not None:
        names.append(link.reference.offset_from)
        link = link.reference.offset_type
        if link is None or names[-1] not in raw_columns:
            return None
    return _native_time_column(ptype, calibration, tuple(raw_columns[part] for part in names), bad,
                               raw_columns[name])


def _polynomial(calibrator: Polynomial, raw: Any) -> Any:
    """Horner's rule over a column, as Polynomial.calibrate does it for one value."""
    total = numpy.zeros(len(raw))
    for coefficient in reversed(calibrator.coefficients):
        total = total * raw + coefficient
    return total


def _spline(calibrator: Spline, raw: Any) -> Any:
    """Spline.calibrate over a column, or None when some value lies outside the points."""
    points = calibrator.raws
    raws = numpy.asarray(points)
    cals = numpy.asarray(calibrator.calibrateds)
    if not calibrator.extrapolate and not ((raw >= raws[0]) & (raw <= raws[-1])).all():    # NaN is outside too
        return None
    if calibrator.order > 1 or calibrator.orders:       # value by value
        return None
    if calibrator.order == 0:
        return cals[numpy.maximum(len(points) - _above(points, raw) - 1, 0)]
    # The segment calibrate() picks (the first or the last one beyond the points): the inner points at
    # or below the value. Each segment's rise and run are the subtractions calibrate() makes per value.
    segment = len(points) - 2 - _above(points[1:-1], raw)
    rises, runs = cals[1:] - cals[:-1], raws[1:] - raws[:-1]
    return cals.take(segment) + (raw - raws.take(segment)) * rises.take(segment) / runs.take(segment)


def _above(points: tuple, raw: Any) -> Any:
    """For each value of a column, how many of the sorted `points` lie above it (none for NaN, as
    bisect.bisect_right counts). A few points are compared one by one, which beats a binary search
    per value."""
    if len(points) > 16:
        return len(points) - numpy.searchsorted(numpy.asarray(points), raw, side="right")
    above = numpy.zeros(len(raw), dtype=numpy.intp)
    for point in points:
        above += raw < point
    return above


def _labels_by_table(ptype: ParameterType, raw: Any) -> Any:
    """Enumeration labels or boolean texts of a column through a lookup table, or None when some raw
    value has no label or the values spread too widely for a table. The labels are the type's own
    str objects, shared by every row that holds them."""
    if ptype.kind == "boolean":
        if raw.dtype.kind not in "iub":
            return None
        texts = numpy.array([ptype.false_text, ptype.true_text], dtype=object)
        return texts[(raw != 0).astype(numpy.intp)].tolist()
    if raw.dtype.kind not in "iu":
        return None
    low, high = int(raw.min()), int(raw.max())
    if high - low > 65536:
        return None
    labels = [ptype.label_of(value) for value in range(low, high + 1)]
    index = raw - low if raw.dtype.kind == "i" else (raw - numpy.uint64(low)).astype(numpy.int64)
    if None in labels and numpy.array([label is None for label in labels])[index].any():
        return None
    table = numpy.empty(len(labels), dtype=object)
    table[:] = labels
    return table[index].tolist()


def engineering_column(ptype: ParameterType, raw: Any, bad: Callable[[int, str], None],
                       calibration: Optional[Calibration] = None) -> Any:
    """The engineering values of a column of raw values; `bad(row, detail)` is told of each value that
    has none (it becomes None). A row without a raw value (a parameter an include condition left out of
    that packet) is None, and nothing is told of it. `calibration`, the type's native form, converts a
    column held in a buffer (a Layout column or a NumPy array) in one native pass."""
    if isinstance(raw, list) and raw and type(raw[0]) in (bytes, str) and raw.count(raw[0]) == len(raw):
        # One text all along (a version string, a mode name): converted once. The Layout shares one object
        # between packets whose field holds the same bits, so count() mostly compares identities.
        try:
            return [engineering(ptype, raw[0])] * len(raw)
        except (OutOfCalibration, MalformedField):
            pass            # each row is told below
    if isinstance(raw, list) and None in raw:
        present = [row for row, value in enumerate(raw) if value is not None]
        out: list = [None] * len(raw)
        if present:
            column = engineering_column(ptype, [raw[row] for row in present],
                                        lambda row, detail: bad(present[row], detail))
            for row, value in zip(present, column.tolist() if hasattr(column, "tolist") else column):
                out[row] = value
        return out
    kind = ptype.kind
    if calibration is not None and not isinstance(raw, list):
        converted = native_column(ptype, calibration, raw, bad)
        if converted is not None:
            return converted
    arithmetic = kind in CALIBRATED_KINDS and not ptype.text_number() and not isinstance(ptype.calibrator, MathOperation)
    if numpy is not None and kind in TIME_KINDS and isinstance(raw, list) and raw \
            and all(isinstance(value, (int, float)) for value in raw):
        raw = numpy.asarray(raw)         # times to the nanosecond, as from a compiled column
    if numpy is not None and arithmetic and not isinstance(raw, list):
        values = numpy.asarray(raw)
        calibrator = ptype.calibrator
        result = values if values.dtype.kind in "iuf" else None     # ints too wide for 64 bits: one by one
        if result is None:
            pass
        elif isinstance(calibrator, Polynomial):
            result = _polynomial(calibrator, values)
        elif isinstance(calibrator, Spline):
            result = _spline(calibrator, values)
        elif kind == "float":
            result = numpy.asarray(values, dtype=numpy.float64)
        if result is not None:
            if kind in TIME_KINDS:
                return _time_column(ptype, result, bad)
            return result
    if kind == "integer" and ptype.calibrator is None and not ptype.text_number():
        return raw
    if numpy is not None and kind in ("enumerated", "boolean") and not isinstance(raw, list) and len(raw):
        array = numpy.asarray(raw)
        labels = _labels_by_table(ptype, array) if array.dtype.kind in "iub" else None
        if labels is not None:
            return labels
    if kind == "binary":
        return raw
    # Telemetry repeats itself (modes, flags, version strings): each distinct raw value is converted once.
    values = raw.tolist() if hasattr(raw, "tolist") else list(raw)
    try:
        distinct = set(values)
    except TypeError:          # an unhashable raw value
        distinct = None
    if distinct is None or len(distinct) > 4096:
        return _one_by_one(ptype, values, bad)
    converted: dict[Any, Any] = {}
    failed: dict[Any, str] = {}
    for value in distinct:
        try:
            converted[value] = engineering(ptype, value)
        except (OutOfCalibration, MalformedField) as error:
            failed[value] = str(error)
    if not failed:
        if len(converted) == 1:          # a version string, a mode that held all along
            return [converted[values[0]]] * len(values)
        return [converted[value] for value in values]
    out = []
    for row, value in enumerate(values):
        if value in failed:
            out.append(None)
            bad(row, failed[value])
        else:
            out.append(converted[value])
    return out


def _time_column(ptype: ParameterType, counts: Any, bad: Callable[[int, str], None]) -> Any:
    """A datetime64[ns] (UTC) or timedelta64[ns] column of a time type's calibrated counts, NaT where a
    count has no time (`bad` told): engineering.time_value over a column, in whole nanoseconds."""
    if ptype.kind == "absolute_time" and ptype.reference is None:       # a plain count of seconds
        if ptype.time_scale != 1.0 or ptype.time_offset != 0.0:
            return counts * ptype.time_scale + ptype.time_offset
        return counts
    ns, good = _count_ns(ptype, counts)
    if ptype.kind == "relative_time":
        return _with_nat(ns, good, "m8[ns]", counts, bad)
    assert ptype.reference is not None and ptype.reference.epoch is not None
    return _instants(times.epoch(ptype.reference.epoch), ns, good, counts, bad)


def _count_ns(ptype: ParameterType, counts: Any) -> tuple[Any, Any]:
    """engineering.time_count over a column: int64 nanoseconds, and where the count has some (else 0)."""
    x = counts
    if ptype.time_scale != 1.0 or ptype.time_offset != 0.0:
        x = x * ptype.time_scale + ptype.time_offset
    if ptype.time_unit != 1.0:
        x = x * ptype.time_unit
    limit = times.LIMIT // times.NS
    if x.dtype.kind in "iu":
        good = (x < limit) if x.dtype.kind == "u" else (x > -limit) & (x < limit)
        return numpy.where(good, x, 0).astype(numpy.int64) * times.NS, good
    x = x.astype(numpy.float64)
    good = numpy.isfinite(x) & (x > -limit) & (x < limit)
    x = numpy.where(good, x, 0.0)
    whole = numpy.floor(x)
    return whole.astype(numpy.int64) * times.NS + numpy.rint((x - whole) * 1e9).astype(numpy.int64), good


def _instants(point: times.Epoch, ns: Any, good: Any, counts: Any, bad: Callable[[int, str], None]) -> Any:
    """A datetime64[ns] UTC column of counts from an epoch (nanoseconds), NaT where not `good`."""
    instants = ns + point.origin
    if point.atomic:
        instants = civil_from_atomic(instants)
    return _with_nat(instants, good, "M8[ns]", counts, bad)


def offset_time_column(ptype: ParameterType, name: str, raw_columns: dict, bad: Callable[[int, str], None]) -> Any:
    """The datetime64[ns] column of an absolute time counted from other time parameters (the fine part of a
    CCSDS time code after its coarse part), all of one container and without calibrators: the sum of the
    counts of its OffsetFrom chain from the epoch at its end. None where that does not hold (the column
    is then converted row by row)."""
    chain, link = [(name, ptype)], ptype
    while link.reference is not None and link.reference.offset_from is not None:
        base, link = link.reference.offset_from, link.reference.offset_type
        if link is None or base not in raw_columns or len(chain) > 64:
            return None
        chain.append((base, link))
    if link.reference is None or link.reference.epoch is None:
        return None
    total, good = 0, True
    for part, part_type in chain:
        counts = numpy.asarray(raw_columns[part])
        if part_type.calibrator is not None or part_type.contexts or counts.dtype.kind not in "iuf":
            return None
        ns, fits = _count_ns(part_type, counts)
        total, good = total + ns, good & fits
    if not numpy.all(numpy.abs(total) < times.LIMIT):
        return None
    return _instants(times.epoch(link.reference.epoch), total, good, numpy.asarray(raw_columns[name]), bad)


def civil_from_atomic(atomic: Any) -> Any:
    """times.civil_from_atomic over an int64 column."""
    table = leap_seconds.table()
    starts = numpy.asarray(times.atomic_starts(), dtype=numpy.int64)
    index = numpy.maximum(numpy.searchsorted(starts, atomic, side="right") - 1, 0)
    offsets = numpy.asarray(table.offsets, dtype=numpy.int64) * times.NS
    ends = numpy.append(numpy.asarray(table.utc[1:], dtype=numpy.int64) * times.NS - 1,
                        numpy.iinfo(numpy.int64).max)
    civil = numpy.minimum(atomic - offsets[index], ends[index])
    if len(civil):
        leap_seconds.check_expiry(int(civil.max()) // times.NS)
    return civil


def _with_nat(ns: Any, good: Any, dtype: str, counts: Any, bad: Callable[[int, str], None]) -> Any:
    """ns as a datetime64 or timedelta64 column, NaT (and `bad` told) where not `good`."""
    if not good.all():
        ns = ns.copy()
        for row in numpy.nonzero(~good)[0].tolist():
            ns[row] = numpy.iinfo(numpy.int64).min
            bad(row, f"time count {counts[row]} is beyond the range of {dtype.replace('M8', 'datetime64')}")
    return ns.view(dtype)


def contextual_column(ptype: ParameterType, name: str, raw_columns: dict, engineering_of: Callable[[str], Any],
                      bad: Callable[[int, str], None]) -> Any:
    """The engineering values of column `name`, of a type whose values need the packet's others (see
    engineering.needs_packet): in each row the first context whose match holds for that row's values
    (raw columns, and engineering_of(other) for calibrated ones; the column's own name reads its raw
    value), else the default calibrator; a time counted from another parameter's time in that row."""
    timed = numpy is not None and ptype.kind in TIME_KINDS and not (ptype.kind == "absolute_time" and
                                                                       ptype.reference is None)
    if timed and not ptype.contexts:
        column = offset_time_column(ptype, name, raw_columns, bad)
        if column is not None:
            return column
    convert = time_instant_ns if timed else engineering
    rows: dict[tuple[str, bool], list] = {}

    def column(other: str, calibrated: bool) -> list:
        key = (other, calibrated)
        if key not in rows:
            values = engineering_of(other) if calibrated else raw_columns[other]
            rows[key] = values.tolist() if hasattr(values, "tolist") else list(values)
        return rows[key]

    out = []
    for row, raw in enumerate(column(name, False)):
        def get(other: str, calibrated: bool, row: int = row, raw: Any = raw) -> Any:
            if other == name:
                return raw
            if other not in raw_columns:
                raise KeyError(other)
            value = column(other, calibrated)[row]
            if value is None:           # no value in this row, or none within its calibration
                raise KeyError(other)
            return value
        try:
            out.append(None if raw is None else convert(ptype, raw, get))
        except (OutOfCalibration, MalformedField) as error:
            out.append(None)
            bad(row, str(error))
    if timed:
        nat = numpy.iinfo(numpy.int64).min
        column = numpy.array([nat if value is None else value for value in out], dtype=numpy.int64)
        return column.view("m8[ns]" if ptype.kind == "relative_time" else "M8[ns]")
    return out


def timed_types(types: dict) -> dict:
    """{name: type} of the parameters whose engineering values are times (datetime or timedelta)."""
    return {name: ptype for name, ptype in types.items() if ptype.kind in TIME_KINDS
            and not (ptype.kind == "absolute_time" and ptype.reference is None)}


def exact_times(raw: dict, values: dict, timed: dict) -> dict:
    """A packet's engineering values with each time as whole nanoseconds (UTC from 1970, or a duration)
    rather than a datetime's microseconds, for columns as exact as read()'s own."""
    names = [name for name in raw if name in timed and values.get(name) is not None]
    if not names:
        return values
    out = dict(values)

    def get(name: str, calibrated: bool) -> Any:
        value = values.get(name) if calibrated else raw.get(name)
        if value is None:
            raise KeyError(name)
        return value

    for name in names:
        out[name] = time_instant_ns(timed[name], raw[name], get)
    return out


def _one_by_one(ptype: ParameterType, values: list, bad: Callable[[int, str], None]) -> list:
    """engineering() of each value in turn; None (and `bad` told) where there is none."""
    out = []
    for row, value in enumerate(values):
        try:
            out.append(engineering(ptype, value))
        except (OutOfCalibration, MalformedField) as error:
            out.append(None)
            bad(row, str(error))
    return out
