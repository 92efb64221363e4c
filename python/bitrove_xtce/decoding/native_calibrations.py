"""Native forms of the raw-to-engineering conversions: a Calibration for each parameter type whose
conversion the native core runs (polynomials, splines of order 0 and 1, enumerations, booleans, float()),
giving the floats and labels that engineering() gives. Types without one (times, strings, context
calibrators, calibrators the core does not run) keep their Python converter."""

from __future__ import annotations

from typing import Any, Optional

from bitrove_xtce._native import Calibration, EngineeringValues
from bitrove_xtce.decoding.engineering import checked_at_decode, converter, needs_packet
from bitrove_xtce.model.calibrations import Polynomial, Spline
from bitrove_xtce.model.parts import IntegerEncoding, ParameterType


def native_calibration(ptype: ParameterType) -> Optional[Calibration]:
    """The Calibration that converts raw values of `ptype` as engineering() does, or None where the
    engineering value is worked out in Python (or is the raw value itself)."""
    # The same cases as engineering.converter: what it leaves to engineering() stays in Python.
    if needs_packet(ptype):
        return None
    kind, calibrator = ptype.kind, ptype.calibrator
    try:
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


class Converters(dict):
    """Parameter name -> converter of its raw value (engineering.converter; None: the raw value itself).
    `native(raw)` gives a packet's engineering values in one native pass (None when some value has none:
    those are then worked out one by one); `calibrations` maps each name to its Calibration or None."""

    __slots__ = ("native", "calibrations")

    def __init__(self, types: dict[str, ParameterType]) -> None:
        super().__init__((name, converter(ptype)) for name, ptype in types.items())
        # One Calibration per type, shared by its parameters (and so is a spline's table of values).
        by_type: dict[int, Optional[Calibration]] = {}
        self.calibrations = {name: by_type[id(ptype)] if id(ptype) in by_type
                             else by_type.setdefault(id(ptype), native_calibration(ptype))
                             for name, ptype in types.items()}
        self.native: Any = EngineeringValues({name: self.calibrations[name] or self[name] for name in self})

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
