"""Calibrators: raw values to engineering values, and back where the calibrator can be inverted."""

from __future__ import annotations

from bisect import bisect_right
from dataclasses import dataclass
from typing import Callable

from bitrove_xtce.model.math_operation import MathOperation, OutOfCalibration

__all__ = ["OutOfCalibration", "Polynomial", "Spline", "MathOperation", "lagrange"]


@dataclass(slots=True)
class Polynomial:
    """sum(coefficient * raw ** exponent); coefficients indexed by exponent."""

    coefficients: tuple[float, ...]

    def calibrate(self, raw: float) -> float:
        """Engineering value of `raw` (Horner's rule)."""
        total = 0.0
        for coefficient in reversed(self.coefficients):
            total = total * raw + coefficient
        return total

    def function(self) -> Callable[[float], float]:
        """calibrate() as a plain function, the same operations for degrees 0 to 2 without the loop."""
        c = self.coefficients
        if len(c) == 1:
            c0 = c[0]
            return lambda raw: 0.0 * raw + c0
        if len(c) == 2:
            c0, c1 = c
            return lambda raw: (0.0 * raw + c1) * raw + c0
        if len(c) == 3:
            c0, c1, c2 = c
            return lambda raw: ((0.0 * raw + c2) * raw + c1) * raw + c0
        return self.calibrate

    def invertible(self) -> bool:
        """True when the polynomial is of degree 1 (a straight line with a non-zero slope)."""
        rest = self.coefficients[2:]
        return len(self.coefficients) >= 2 and self.coefficients[1] != 0 and not any(rest)

    def uncalibrate(self, value: float) -> float:
        """Raw value whose engineering value is `value` (degree 1 only)."""
        return (value - self.coefficients[0]) / self.coefficients[1]


@dataclass(slots=True)
class Spline:
    """Piecewise calibration through (raw, calibrated) points sorted by raw. Between two points the curve
    is of the order of the first of them (`orders`, the spline's own order where a point gives none): 0 is
    a flat step from the point, 1 the line to the next point, k > 1 the polynomial through the k + 1
    points from index i - (k - 1) // 2 (moved inward at the ends), where point i is the one at or below."""

    raws: tuple[float, ...]
    calibrateds: tuple[float, ...]
    order: int
    extrapolate: bool
    orders: tuple[int, ...] = ()          # per point, when some point sets its own order

    def segment(self, raw: float) -> int:
        """Index of the point at or below `raw` (the first or last segment beyond the points)."""
        return min(max(bisect_right(self.raws, raw) - 1, 0), len(self.raws) - 2)

    def order_at(self, i: int) -> int:
        """The interpolation order of the segment that starts at point i."""
        return self.orders[i] if self.orders else self.order

    def calibrate(self, raw: float) -> float:
        """Engineering value of `raw`; OutOfCalibration outside the points unless extrapolating."""
        raws, cals = self.raws, self.calibrateds
        if not raws[0] <= raw <= raws[-1] and not self.extrapolate:
            raise OutOfCalibration(f"raw value {raw} outside the spline points {raws[0]} to {raws[-1]}")
        i = self.segment(raw)
        order = self.order_at(i)
        if order == 0:
            # The value of the nearest point at or below raw (the first point below the range).
            return cals[max(bisect_right(raws, raw) - 1, 0)]
        if order == 1:
            x0, x1, y0, y1 = raws[i], raws[i + 1], cals[i], cals[i + 1]
            return y0 + (raw - x0) * (y1 - y0) / (x1 - x0)
        first = min(max(i - (order - 1) // 2, 0), len(raws) - order - 1)
        return lagrange(raws[first:first + order + 1], cals[first:first + order + 1], raw)

    def function(self) -> Callable[[float], float]:
        """calibrate() as a plain function over the points held in locals."""
        raws, cals, low, high, last = self.raws, self.calibrateds, self.raws[0], self.raws[-1], len(self.raws) - 2
        extrapolate = self.extrapolate
        if self.order != 1 or self.orders:
            return self.calibrate

        def calibrate(raw: float) -> float:
            if not low <= raw <= high and not extrapolate:
                raise OutOfCalibration(f"raw value {raw} outside the spline points {low} to {high}")
            i = min(max(bisect_right(raws, raw) - 1, 0), last)
            x0, y0, y1 = raws[i], cals[i], cals[i + 1]
            return y0 + (raw - x0) * (y1 - y0) / (raws[i + 1] - x0)
        return calibrate

    def invertible(self) -> bool:
        """True for a first-order spline whose calibrated values strictly rise or strictly fall."""
        steps = [b - a for a, b in zip(self.calibrateds, self.calibrateds[1:])]
        return self.order == 1 and not self.orders and (all(s > 0 for s in steps) or all(s < 0 for s in steps))

    def uncalibrate(self, value: float) -> float:
        """Raw value whose engineering value is `value` (monotonic first-order splines only)."""
        raws, cals = self.raws, self.calibrateds
        rising = cals[-1] > cals[0]
        low, high = (cals[0], cals[-1]) if rising else (cals[-1], cals[0])
        if not low <= value <= high and not self.extrapolate:
            raise OutOfCalibration(f"engineering value {value} outside the spline's range {low} to {high}")
        keys = cals if rising else tuple(-c for c in cals)
        i = min(max(bisect_right(keys, value if rising else -value) - 1, 0), len(raws) - 2)
        x0, x1, y0, y1 = raws[i], raws[i + 1], cals[i], cals[i + 1]
        return x0 + (value - y0) * (x1 - x0) / (y1 - y0)


def lagrange(xs: tuple[float, ...], ys: tuple[float, ...], x: float) -> float:
    """The value at x of the polynomial through the points (xs, ys) (Lagrange's form)."""
    total = 0.0
    for j, (xj, yj) in enumerate(zip(xs, ys)):
        term = yj
        for m, xm in enumerate(xs):
            if m != j:
                term = term * (x - xm) / (xj - xm)
        total += term
    return total
