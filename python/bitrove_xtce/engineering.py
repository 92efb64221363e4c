"""Raw values to engineering values by parameter type, and engineering values back to raw ones."""

from __future__ import annotations

from typing import Any

from bitrove_xtce.calibrations import OutOfCalibration
from bitrove_xtce.field_codec import MalformedField, string_text
from bitrove_xtce.model import FloatEncoding, IntegerEncoding, ParameterType, StringEncoding


def engineering(ptype: ParameterType, raw: Any) -> Any:
    """The engineering value of a raw value; OutOfCalibration when the calibration or enumeration has none."""
    kind = ptype.kind
    if ptype.calibrator is not None and kind in ("integer", "float", "absolute_time"):
        value = ptype.calibrator.calibrate(raw)
    elif kind == "float":
        value = float(raw)
    else:
        value = raw
    if kind == "enumerated":
        try:
            return ptype.labels[raw]
        except KeyError:
            raise OutOfCalibration(f"raw value {raw} is not in the enumeration of type {ptype.name!r}") from None
    if kind == "boolean":
        return ptype.true_text if raw else ptype.false_text
    if kind == "string":
        encoding = ptype.encoding
        assert isinstance(encoding, StringEncoding)
        return string_text(encoding, raw, len(raw) * 8)
    if kind == "absolute_time" and (ptype.time_scale != 1.0 or ptype.time_offset != 0.0):
        return value * ptype.time_scale + ptype.time_offset
    return value


class NotInvertible(ValueError):
    """An engineering value that cannot be turned back into a raw value: give the raw value instead."""


def raw_from_engineering(ptype: ParameterType, value: Any) -> Any:
    """The raw value whose engineering value is `value`; NotInvertible where the calibration cannot be inverted."""
    kind = ptype.kind
    if kind == "enumerated":
        for raw, label in ptype.labels.items():
            if label == value:
                return raw
        raise NotInvertible(f"{value!r} is not a label of enumeration {ptype.name!r}")
    if kind == "boolean":
        if value in (True, ptype.true_text):
            return 1
        if value in (False, ptype.false_text):
            return 0
        raise NotInvertible(f"{value!r} is neither {ptype.true_text!r} nor {ptype.false_text!r}")
    if kind in ("string", "binary"):
        return value
    if kind == "absolute_time":
        value = (value - ptype.time_offset) / ptype.time_scale
    calibrator = ptype.calibrator
    if calibrator is not None:
        if not calibrator.invertible():
            raise NotInvertible(f"the calibration of type {ptype.name!r} cannot be inverted")
        try:
            value = calibrator.uncalibrate(value)
        except OutOfCalibration as error:
            raise NotInvertible(str(error)) from None
    if isinstance(ptype.encoding, IntegerEncoding):
        return round(value)
    if isinstance(ptype.encoding, FloatEncoding):
        return float(value)
    return value


__all__ = ["engineering", "raw_from_engineering", "NotInvertible", "OutOfCalibration", "MalformedField"]


def converter(ptype: ParameterType) -> Any:
    """engineering() for one parameter type as a function of the raw value alone, or None where the
    engineering value is the raw value. Raises what engineering() raises."""
    kind, calibrator = ptype.kind, ptype.calibrator
    if kind == "enumerated":
        labels = ptype.labels

        def label(raw: Any) -> Any:
            try:
                return labels[raw]
            except KeyError:
                raise OutOfCalibration(f"raw value {raw} is not in the enumeration of type {ptype.name!r}") from None
        return label
    if kind == "boolean":
        true_text, false_text = ptype.true_text, ptype.false_text
        return lambda raw: true_text if raw else false_text
    if kind in ("string", "absolute_time"):
        return lambda raw: engineering(ptype, raw)
    if calibrator is not None:
        return calibrator.function()
    return float if kind == "float" else None
