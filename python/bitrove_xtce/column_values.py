"""Engineering values of whole columns: the per-value conversions of engineering.py, vectorised with NumPy
where they are arithmetic (the same operations in the same order, so the same floats)."""

from __future__ import annotations

from typing import Any, Callable

from bitrove_xtce.calibrations import OutOfCalibration, Polynomial, Spline
from bitrove_xtce.engineering import engineering
from bitrove_xtce.field_codec import MalformedField
from bitrove_xtce.model import ParameterType

try:
    import numpy
except ImportError:       # NumPy is optional: columns are then converted value by value
    numpy = None


def _polynomial(calibrator: Polynomial, raw: Any) -> Any:
    """Horner's rule over a column, as Polynomial.calibrate does it for one value."""
    total = numpy.zeros(len(raw))
    for coefficient in reversed(calibrator.coefficients):
        total = total * raw + coefficient
    return total


def _spline(calibrator: Spline, raw: Any) -> Any:
    """Spline.calibrate over a column, or None when some value lies outside the points."""
    raws = numpy.asarray(calibrator.raws)
    cals = numpy.asarray(calibrator.calibrateds)
    if not calibrator.extrapolate and ((raw < raws[0]) | (raw > raws[-1])).any():
        return None
    below = numpy.searchsorted(raws, raw, side="right") - 1
    if calibrator.order == 0:
        return cals[numpy.maximum(below, 0)]
    i = numpy.clip(below, 0, len(raws) - 2)
    x0, x1, y0, y1 = raws[i], raws[i + 1], cals[i], cals[i + 1]
    return y0 + (raw - x0) * (y1 - y0) / (x1 - x0)


def engineering_column(ptype: ParameterType, raw: Any, bad: Callable[[int, str], None]) -> Any:
    """The engineering values of a column of raw values; `bad(row, detail)` is told of each value that
    has none (it becomes None)."""
    kind = ptype.kind
    arithmetic = kind in ("integer", "float", "absolute_time")
    if numpy is not None and arithmetic and not isinstance(raw, list):
        values = numpy.asarray(raw)
        calibrator = ptype.calibrator
        result = values
        if isinstance(calibrator, Polynomial):
            result = _polynomial(calibrator, values)
        elif isinstance(calibrator, Spline):
            result = _spline(calibrator, values)
        elif kind == "float":
            result = values.astype(numpy.float64)
        if result is not None:
            if kind == "absolute_time" and (ptype.time_scale != 1.0 or ptype.time_offset != 0.0):
                result = result * ptype.time_scale + ptype.time_offset
            return result
    if kind == "integer" and ptype.calibrator is None:
        return raw
    out = []
    for row, value in enumerate(raw.tolist() if hasattr(raw, "tolist") else raw):
        try:
            out.append(engineering(ptype, value))
        except (OutOfCalibration, MalformedField) as error:
            out.append(None)
            bad(row, str(error))
    return out
