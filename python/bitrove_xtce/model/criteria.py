"""Restriction criteria and include conditions: comparisons of decoded values, combined by and/or."""

from __future__ import annotations

import operator
from dataclasses import dataclass
from typing import Any, Callable, Union

# Every spelling of the comparison operators met in XTCE files, including ones escaped twice.
OPERATORS: dict[str, Callable[[Any, Any], bool]] = {
    "==": operator.eq, "!=": operator.ne, "<": operator.lt, "<=": operator.le, ">": operator.gt,
    ">=": operator.ge, "&lt;": operator.lt, "&lt;=": operator.le, "&gt;": operator.gt, "&gt;=": operator.ge,
    "=": operator.eq, "eq": operator.eq, "neq": operator.ne, "lt": operator.lt, "leq": operator.le,
    "gt": operator.gt, "geq": operator.ge,
}

# get(name, calibrated) returns a decoded value, or raises KeyError when it is not (yet) decoded.
Getter = Callable[[str, bool], Any]


@dataclass(slots=True)
class Comparison:
    """parameter <op> value, on the calibrated or the raw value of the parameter."""

    parameter: str
    op: str
    value: Any            # already converted to the type the parameter's value has
    calibrated: bool

    def evaluate(self, get: Getter) -> bool:
        """True when the comparison holds; False when the parameter has not been decoded."""
        try:
            actual = get(self.parameter, self.calibrated)
        except KeyError:
            return False
        try:
            return bool(OPERATORS[self.op](actual, self.value))
        except TypeError:
            return False

    def parameters(self) -> set[str]:
        """Names of the parameters the criterion reads."""
        return {self.parameter}


@dataclass(slots=True)
class ParameterComparison:
    """parameter <op> other parameter (a BooleanExpression condition with two references)."""

    left: str
    left_calibrated: bool
    op: str
    right: str
    right_calibrated: bool

    def evaluate(self, get: Getter) -> bool:
        """True when the comparison holds; False when either side has not been decoded."""
        try:
            return bool(OPERATORS[self.op](get(self.left, self.left_calibrated), get(self.right, self.right_calibrated)))
        except (KeyError, TypeError):
            return False

    def parameters(self) -> set[str]:
        """Names of the parameters the criterion reads."""
        return {self.left, self.right}


@dataclass(slots=True)
class AllOf:
    """Every part holds (ComparisonList, ANDedConditions)."""

    parts: tuple["Criterion", ...]

    def evaluate(self, get: Getter) -> bool:
        """True when every part holds."""
        return all(part.evaluate(get) for part in self.parts)

    def parameters(self) -> set[str]:
        """Names of the parameters the criterion reads."""
        return set().union(*(part.parameters() for part in self.parts))


@dataclass(slots=True)
class AnyOf:
    """At least one part holds (ORedConditions)."""

    parts: tuple["Criterion", ...]

    def evaluate(self, get: Getter) -> bool:
        """True when some part holds."""
        return any(part.evaluate(get) for part in self.parts)

    def parameters(self) -> set[str]:
        """Names of the parameters the criterion reads."""
        return set().union(*(part.parameters() for part in self.parts))


Criterion = Union[Comparison, ParameterComparison, AllOf, AnyOf]
