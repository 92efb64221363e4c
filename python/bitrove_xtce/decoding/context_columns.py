"""Columns of types with context calibrators, a context at a time rather than a row at a time: each
context's match is worked out over the whole table as a mask, the rows it is the first to take are
converted together with its calibrator (by engineering_column, so natively where the calibrator has a
native form), and the rows no context takes with the default calibrator. The values, the problems
told and the column's type are those of contextual_column, which converts the types this form does
not cover (times, strings, math operations that read other parameters) and every column without NumPy."""

from __future__ import annotations

import dataclasses
import operator
from typing import Any, Callable, Mapping, Optional

from bitrove_xtce.decoding.column_values import engineering_column, numpy
from bitrove_xtce.decoding.native_calibrations import native_calibration
from bitrove_xtce.model.criteria import OPERATORS, AllOf, AnyOf, Comparison, ParameterComparison
from bitrove_xtce.model.parts import FloatEncoding, IntegerEncoding, ParameterType

# Integers up to this magnitude convert to float64 exactly, so that comparing them as floats is exact.
_EXACT = 1 << 53


def context_column(ptype: ParameterType, name: str, raw_columns: dict, engineering_of: Callable[[str], Any],
                   bad: Callable[[int, str], None], types: Mapping[str, ParameterType]) -> Optional[Any]:
    """The engineering column of `name` (see contextual_column), or None where this form does not cover
    its type (the caller then converts it row by row). `types` gives the type of each column."""
    parts = _parts(ptype)
    raw = raw_columns[name]
    if parts is None or not len(raw):
        return None
    own = _Operand(raw)
    free = own.present.copy()          # a row without a raw value is None, and no match is tried for it
    operands = _Operands(name, own, raw_columns, engineering_of, types)
    chosen = []
    for context, part in zip(ptype.contexts, parts):
        if not free.any():
            break
        taken = _holds(context.match, operands, free)
        chosen.append((part, numpy.flatnonzero(taken)))
        free &= ~taken
    chosen.append((parts[-1], numpy.flatnonzero(free)))
    told: list[tuple[int, str]] = []
    pieces = []
    for (derived, calibration), rows in chosen:
        if not len(rows):
            continue
        if own.array is not None:     # telemetry often keeps one context all along: then the whole column
            sub = own.array if len(rows) == len(own.array) else own.array[rows]
        else:
            sub = [own.values[row] for row in rows.tolist()]

        def tell(row: int, detail: str, rows: Any = rows) -> None:
            told.append((int(rows[row]), detail))
        pieces.append((rows, engineering_column(derived, sub, tell, calibration)))
    for row, detail in sorted(told, key=lambda item: item[0]):     # in row order, as row by row
        bad(row, detail)
    return _merged(pieces, len(raw), bool(own.present.all()))


# Per type, by identity (the type kept with its answer): the (type, native Calibration) of each context's
# calibrator and of the default one, or None. Emptied past _PARTS_MOST.
_known: dict[int, tuple[ParameterType, Any]] = {}
_PARTS_MOST = 1 << 12


def _parts(ptype: ParameterType) -> Optional[list]:
    """A type without contexts for each calibrator of `ptype` (each context's, the default last) with
    its native Calibration; None where this form does not cover the type."""
    if numpy is None:
        return None
    known = _known.get(id(ptype))
    if known is not None and known[0] is ptype:
        return known[1]
    parts = None
    calibrators = [context.calibrator for context in ptype.contexts] + [ptype.calibrator]
    if ptype.contexts and ptype.kind in ("integer", "float") and isinstance(ptype.encoding, (IntegerEncoding, FloatEncoding)) \
            and not any(getattr(calibrator, "parameters", ()) for calibrator in calibrators):
        parts = []
        for calibrator in calibrators:
            derived = dataclasses.replace(ptype, calibrator=calibrator, contexts=())
            parts.append((derived, native_calibration(derived)))
    if len(_known) >= _PARTS_MOST:
        _known.clear()
    _known[id(ptype)] = (ptype, parts)
    return parts


class _Operand:
    """One column a comparison reads: `array`, a NumPy array of numbers when it is one (every row
    holds a value), else `values`, a list (None: no value in that row); `present` marks the rows with
    a value. `coded`, when given, is (index, table): the column is table[index] (labels of raw values),
    and its list and mask are made only if some comparison needs them."""

    __slots__ = ("array", "column", "_values", "_present", "coded")

    def __init__(self, column: Any, coded: Optional[tuple[Any, list]] = None) -> None:
        self.array = None
        self.column, self._values, self._present, self.coded = column, None, None, coded
        if not isinstance(column, list):
            array = numpy.asarray(column)
            if array.ndim == 1 and array.dtype.kind in "iuf":
                self.array = array

    @property
    def values(self) -> list:
        """The column as a list of Python values, as row by row reads it."""
        if self._values is None:
            column = self.array if self.array is not None else self.column
            self._values = column.tolist() if hasattr(column, "tolist") else list(column)
        return self._values

    @property
    def present(self) -> Any:
        """A mask of the rows that hold a value."""
        if self._present is None:
            if self.array is not None:
                self._present = numpy.ones(len(self.array), dtype=bool)
            elif self.coded is not None:
                index, table = self.coded
                self._present = numpy.array([label is not None for label in table], dtype=bool)[index]
            else:
                values = self.values
                self._present = numpy.fromiter((value is not None for value in values), dtype=bool,
                                               count=len(values)) if None in values else \
                    numpy.ones(len(values), dtype=bool)
        return self._present


class _Operands:
    """The columns the criteria read, each fetched when first needed: a raw column, or the engineering
    column engineering_of gives (None when it cannot be had: a comparison of it then holds nowhere).
    The column being converted reads its own raw value."""

    def __init__(self, name: str, own: _Operand, raw_columns: dict, engineering_of: Callable[[str], Any],
                 types: Mapping[str, ParameterType]) -> None:
        self.name, self.own, self.raw_columns, self.engineering_of = name, own, raw_columns, engineering_of
        self.types = types
        self.fetched: dict[tuple[str, bool], _Operand] = {}

    def __call__(self, other: str, calibrated: bool) -> Optional[_Operand]:
        if other == self.name:
            return self.own
        if other not in self.raw_columns:
            return None
        key = (other, calibrated)
        if key not in self.fetched:
            if calibrated:
                try:
                    column = self.engineering_of(other)
                except KeyError:      # being worked out (contexts that name each other): no value yet
                    return None
                self.fetched[key] = _Operand(column, _labels(self.types.get(other), self.raw_columns[other]))
            else:
                self.fetched[key] = _Operand(self.raw_columns[other])
        return self.fetched[key]


def _labels(ptype: Optional[ParameterType], raw: Any) -> Optional[tuple[Any, list]]:
    """(index, table) such that table[index] is the column of labels (None: no label) engineering()
    gives an enumeration or a boolean held as an integer, when its raw values are integers of a range
    narrow enough for a table; else None."""
    if ptype is None or isinstance(raw, list) or not (ptype.kind == "enumerated" or (
            ptype.kind == "boolean" and isinstance(ptype.encoding, IntegerEncoding))):
        return None
    array = numpy.asarray(raw)
    if array.ndim != 1 or array.dtype.kind not in "iu" or not len(array):
        return None
    low, high = int(array.min()), int(array.max())
    if high - low > min(65536, 4 * len(array) + 256):       # a table no longer than the rows would cost
        return None
    if ptype.kind == "boolean":
        table: list[Optional[str]] = [ptype.true_text if value else ptype.false_text for value in range(low, high + 1)]
    else:
        table = [ptype.label_of(value) for value in range(low, high + 1)]
    index = array - low if array.dtype.kind == "i" else (array - numpy.uint64(low)).astype(numpy.int64)
    return index, table


def _holds(criterion: Any, operands: _Operands, active: Any) -> Any:
    """The rows of `active` where `criterion` holds, as Criterion.evaluate decides for each: a part of
    an AllOf is tried where the parts before it hold, one of an AnyOf where they do not (so a column
    is fetched only when some row needs it, as row by row)."""
    if not active.any():
        return active
    if isinstance(criterion, AllOf):
        for part in criterion.parts:
            active = _holds(part, operands, active)
        return active
    if isinstance(criterion, AnyOf):
        held = numpy.zeros(len(active), dtype=bool)
        for part in criterion.parts:
            found = _holds(part, operands, active & ~held)
            held |= found
        return held
    if isinstance(criterion, Comparison):
        left = operands(criterion.parameter, criterion.calibrated)
        if left is None:
            return numpy.zeros(len(active), dtype=bool)
        return _compare(criterion.op, left, criterion.value, None, active)
    assert isinstance(criterion, ParameterComparison)
    left = operands(criterion.left, criterion.left_calibrated)
    if left is not None:             # the right side is read only in rows where the left one has a value
        active = active & left.present
    right = operands(criterion.right, criterion.right_calibrated) if left is not None and active.any() else None
    if left is None or right is None:
        return numpy.zeros(len(active), dtype=bool)
    return _compare(criterion.op, left, None, right, active)


def _compare(op: str, left: _Operand, value: Any, right: Optional[_Operand], active: Any) -> Any:
    """The rows of `active` where `left <op> value` (or `left <op> right`) holds as Python decides it:
    False where a side has no value or the comparison raises TypeError."""
    function = OPERATORS[op]
    if left.coded is not None and right is None:       # each label compared once
        index, table = left.coded
        return numpy.array([_python(function, label, value) for label in table], dtype=bool)[index] & active
    if left.array is not None:
        if right is None:
            held = _with_number(function, left.array, value)
        elif right.array is not None:
            held = _of_arrays(function, left.array, right.array)
        else:
            held = None
        if held is not None:
            return held & active
    rows = numpy.flatnonzero(active).tolist()
    lefts = left.values
    if right is None:
        return _scattered(rows, [_python(function, lefts[row], value) for row in rows], len(active))
    rights = right.values
    return _scattered(rows, [_python(function, lefts[row], rights[row]) for row in rows], len(active))


def _python(function: Callable[[Any, Any], Any], left: Any, right: Any) -> bool:
    """Comparison.evaluate for one row: False where a side has no value or they cannot be compared."""
    if left is None or right is None:
        return False
    try:
        return bool(function(left, right))
    except TypeError:
        return False


def _scattered(rows: list, held: list, count: int) -> Any:
    """A mask of `count` rows, True at those of `rows` whose `held` is."""
    mask = numpy.zeros(count, dtype=bool)
    mask[rows] = held
    return mask


def _with_number(function: Callable[[Any, Any], Any], array: Any, value: Any) -> Optional[Any]:
    """`array <op> value` for every row, exactly as Python compares each row's int or float with
    `value`; None where that takes a row at a time."""
    kind = array.dtype.kind
    if type(value) is str or type(value) is bytes:       # never equal to a number, and not ordered with one
        return numpy.full(len(array), function is operator.ne)
    if type(value) not in (int, float, bool):
        return None
    if kind == "f":
        if type(value) is not float and abs(value) > _EXACT:
            return None
        return function(array.astype(numpy.float64, copy=False), float(value))
    if type(value) is float:
        if not _exact_as_float(array):
            return None
        return function(array.astype(numpy.float64), value)
    value = int(value)
    limits = numpy.iinfo(array.dtype)
    if value < limits.min or value > limits.max:     # every row on the same side of it
        side = 1 if value < limits.min else -1
        return numpy.full(len(array), bool(function(side, 0)))
    return function(array, array.dtype.type(value))


def _of_arrays(function: Callable[[Any, Any], Any], left: Any, right: Any) -> Optional[Any]:
    """`left <op> right` row by row, exactly as Python compares the rows' ints and floats; None where
    that takes a row at a time."""
    kinds = left.dtype.kind + right.dtype.kind
    if "f" in kinds:
        if not all(_exact_as_float(side) for side in (left, right) if side.dtype.kind != "f"):
            return None
        return function(left.astype(numpy.float64, copy=False), right.astype(numpy.float64, copy=False))
    signed = [side if side.dtype.kind == "i" or side.dtype.itemsize < 8 or not len(side)
              or int(side.max()) < (1 << 63) else None for side in (left, right)]
    if signed[0] is None or signed[1] is None:
        return None
    return function(left.astype(numpy.int64, copy=False), right.astype(numpy.int64, copy=False))


def _exact_as_float(array: Any) -> bool:
    """True when every value of an integer array converts to a float64 exactly."""
    if array.dtype.kind == "f" or array.dtype.itemsize < 7 or not len(array):
        return True
    return int(array.min()) >= -_EXACT and int(array.max()) <= _EXACT


def _merged(pieces: list, count: int, whole: bool) -> Any:
    """One column of the converted rows of each piece ((rows, column)); None in rows of no piece. A
    float64 array when every row has a number (read() gives those columns as float64 arrays), else a
    list of the values row by row gives."""
    if whole and all(not isinstance(column, list) and numpy.asarray(column).dtype.kind in "iuf"
                     and _exact_as_float(numpy.asarray(column)) for _, column in pieces):
        if len(pieces) == 1 and len(pieces[0][0]) == count:
            return numpy.asarray(pieces[0][1]).astype(numpy.float64, copy=False)
        out = numpy.empty(count, dtype=numpy.float64)
        for rows, column in pieces:
            out[rows] = column
        return out
    values: list = [None] * count
    for rows, column in pieces:
        for row, value in zip(rows.tolist(), column.tolist() if hasattr(column, "tolist") else column):
            values[row] = value
    return values
