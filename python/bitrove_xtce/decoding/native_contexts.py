"""The native form of a type's context calibrators, for the one pass that gives a packet's engineering
values: Calibration("context") holds each context's match as a tree of comparisons over the packet's
values, with the Calibration it chooses, and the default Calibration.

A match takes this form when every comparison reads a parameter's raw value, or the calibrated value
of a parameter whose own conversion is a native Calibration without contexts (or the raw value itself),
against another such value or a constant int, float or str. Anything else keeps the type in Python.
A packet whose match the core cannot decide the same way Python would (a value missing from it, a
value of another type, a chosen calibration without a value) is decided by PacketPass, in Python."""

from __future__ import annotations

import dataclasses
import operator
from typing import Any, Optional

from bitrove_xtce._native import Calibration
from bitrove_xtce.decoding.engineering import Contextual, converter
from bitrove_xtce.model.criteria import OPERATORS, AllOf, AnyOf, Comparison, ParameterComparison
from bitrove_xtce.model.parts import TIME_KINDS, ParameterType

OPS = {operator.eq: 0, operator.ne: 1, operator.lt: 2, operator.le: 3, operator.gt: 4, operator.ge: 5}
COMPARE, ALL, ANY = 0, 1, 2
MAX_OPERANDS = 64        # what one Calibration("context") takes
MAX_DEPTH = 64           # nodes nested deeper are not evaluated natively


class NotNative(Exception):
    """A match, operand or calibrator the native form does not hold."""


def _constant(value: Any) -> tuple:
    if type(value) in (bool, float, str) or (type(value) is int and -2 ** 63 <= value < 2 ** 64):
        return (0, value)
    raise NotNative(value)


class _Operands:
    """The operands of one type's matches, each once, as Calibration("context") takes them."""

    def __init__(self, types: dict[str, ParameterType], converters: dict, calibrations: dict) -> None:
        self.types, self.converters, self.calibrations = types, converters, calibrations
        self.specs: list[tuple] = []
        self.slots: dict[Any, int] = {}

    def slot(self, spec: tuple) -> int:
        key = (spec[0], type(spec[1]), spec[1])       # 1 and 1.0 and True stay apart
        if key not in self.slots:
            if len(self.specs) == MAX_OPERANDS:
                raise NotNative("too many operands")
            self.slots[key] = len(self.specs)
            self.specs.append(spec)
        return self.slots[key]

    def parameter(self, name: str, calibrated: bool) -> int:
        if name not in self.types:           # a member or element path, or an unknown name
            raise NotNative(name)
        function = self.converters[name]
        if not calibrated or function is None:
            return self.slot((1, name))
        calibration = self.calibrations.get(name)
        # A calibrated value the core computes itself: no context (its own or another's), no time.
        if isinstance(function, Contextual) or calibration is None or self.types[name].kind in TIME_KINDS:
            raise NotNative(name)
        return self.slot((2, name, calibration))


def _nodes(criterion: Any, operands: _Operands, depth: int = 0) -> list[tuple]:
    """The criterion's nodes in pre-order: (kind, op, left, right, size)."""
    if depth >= MAX_DEPTH:
        raise NotNative("too deep")
    if type(criterion) is Comparison:
        op = OPS.get(OPERATORS.get(criterion.op))
        if op is None:
            raise NotNative(criterion.op)
        return [(COMPARE, op, operands.parameter(criterion.parameter, criterion.calibrated),
                 operands.slot(_constant(criterion.value)), 1)]
    if type(criterion) is ParameterComparison:
        op = OPS.get(OPERATORS.get(criterion.op))
        if op is None:
            raise NotNative(criterion.op)
        return [(COMPARE, op, operands.parameter(criterion.left, criterion.left_calibrated),
                 operands.parameter(criterion.right, criterion.right_calibrated), 1)]
    if type(criterion) in (AllOf, AnyOf):
        children = [node for part in criterion.parts for node in _nodes(part, operands, depth + 1)]
        return [(ALL if type(criterion) is AllOf else ANY, 0, 0, 0, len(children) + 1)] + children
    raise NotNative(type(criterion).__name__)


def _calibration(ptype: ParameterType, calibrator: Any) -> Optional[Calibration]:
    """The Calibration of `ptype` with `calibrator` and no contexts; None for the raw value itself."""
    from bitrove_xtce.decoding.native_calibrations import native_calibration      # which imports this module
    plain = dataclasses.replace(ptype, calibrator=calibrator, contexts=())
    found = native_calibration(plain)
    if found is None and converter(plain) is not None:
        raise NotNative(calibrator)
    return found


def context_calibration(ptype: ParameterType, types: dict[str, ParameterType], converters: dict,
                        calibrations: dict) -> Optional[Calibration]:
    """Calibration("context") of a type with context calibrators (its parameters' names in `types`, their
    converters and native Calibrations in the other two), or None where it stays in Python."""
    if not ptype.contexts or ptype.kind not in ("integer", "float"):
        return None
    operands = _Operands(types, converters, calibrations)
    try:
        contexts = tuple((tuple(_nodes(context.match, operands)), _calibration(ptype, context.calibrator))
                         for context in ptype.contexts)
        default = _calibration(ptype, ptype.calibrator)
        return Calibration("context", contexts, default, tuple(operands.specs))
    except (NotNative, TypeError, ValueError):
        return None
