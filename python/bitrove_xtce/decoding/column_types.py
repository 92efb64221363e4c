"""One NumPy dtype per parameter, from its type and encoding alone, so that the columns of a parameter
have the same dtype in every container, file and piece of a stream (and tables concatenate).

Raw integers and floats take the dtype a compiled Layout reads them into (a 16-bit unsigned field is
uint16, a 32-bit IEEE float float32); engineering values are float64 when calibrated, datetime64[ns]
(UTC) or timedelta64[ns] for times; labels, text and bytes stay lists (tables make enumerations
categorical, see tables.py)."""

from __future__ import annotations

import functools
from typing import Any

from bitrove_xtce.decoding.columns import as_column
from bitrove_xtce.decoding.compiled import layout_item
from bitrove_xtce.model.parts import FloatEncoding, IntegerEncoding, ParameterType

try:
    import numpy
except ImportError:       # without NumPy, columns are lists
    numpy = None


@functools.lru_cache(maxsize=256)
def _layout_dtype(kind: str, bits: int, little: bool, floating: bool) -> Any:
    """The dtype of the column a Layout reads for one such field (None when a Layout cannot read it)."""
    from bitrove_xtce._native import Layout

    encoding = FloatEncoding(bits, kind, little) if floating else IntegerEncoding(bits, kind, little)
    item = layout_item("field", encoding, 0)
    if item is None:
        return None
    try:
        return numpy.asarray(Layout([item]).read(b"", offsets=[])["field"]).dtype
    except (ValueError, TypeError, NotImplementedError):
        return None


def raw_dtype(ptype: ParameterType) -> Any:
    """The dtype of a parameter's raw values, or None when they are not numbers of a fixed width."""
    encoding = ptype.encoding
    if numpy is None or not isinstance(encoding, (IntegerEncoding, FloatEncoding)):
        return None
    return _layout_dtype(encoding.kind, encoding.bits, encoding.little, isinstance(encoding, FloatEncoding))


# column_dtype's answers for engineering and raw columns, by the type's identity (the type is kept with its
# answer, so that an identity is never reused while its entry is here); each emptied when it grows past
# _KNOWN_MOST entries (read() keeps its answers in each definition's type table: see output_columns).
_known: tuple[dict[int, tuple[ParameterType, Any]], dict[int, tuple[ParameterType, Any]]] = ({}, {})
_KNOWN_MOST = 1 << 16


def column_dtype(ptype: ParameterType, raw: bool) -> Any:
    """The dtype of a parameter's raw (raw=True) or engineering columns, or None for lists."""
    known_here = _known[raw]
    known = known_here.get(id(ptype))
    if known is not None and known[0] is ptype:
        return known[1]
    dtype = _column_dtype(ptype, raw)
    if len(known_here) >= _KNOWN_MOST:
        known_here.clear()
    known_here[id(ptype)] = (ptype, dtype)
    return dtype


def _column_dtype(ptype: ParameterType, raw: bool) -> Any:
    """What column_dtype answers, worked out."""
    if numpy is None:
        return None
    if raw:
        return raw_dtype(ptype)
    kind = ptype.kind
    calibrated = ptype.calibrator is not None or bool(ptype.contexts)
    if kind == "relative_time":
        return numpy.dtype("m8[ns]")
    if kind == "absolute_time":
        if ptype.reference is not None:
            return numpy.dtype("M8[ns]")
        calibrated = calibrated or ptype.time_scale != 1.0 or ptype.time_offset != 0.0
    if kind == "float" or (calibrated and kind in ("integer", "absolute_time")):
        return numpy.dtype("float64")
    if kind in ("integer", "absolute_time"):
        return raw_dtype(ptype)
    return None


def output_columns(columns: dict[str, Any], types: Any, raw: bool) -> dict[str, Any]:
    """{name: output_column(column, types[name], raw)} of one container's columns. read() makes them on
    every call: the dtypes of a definition's type table are worked out once (kept in its memo), and a
    Layout column already of its dtype (the common case) takes one conversion and one comparison."""
    if numpy is None:
        return {name: output_column(column, types[name], raw) for name, column in columns.items()}
    memo = getattr(types, "memo", None)
    dtypes = memo.setdefault(("dtypes", raw), {}) if memo is not None else {}     # name -> dtype
    asarray = numpy.asarray
    out = {}
    for name, column in columns.items():
        if not isinstance(column, list):
            array = asarray(column)
            dtype = dtypes.get(name, dtypes)               # (the table itself: not worked out yet)
            if dtype is dtypes:
                dtype = dtypes[name] = column_dtype(types[name], raw)
            if dtype is None or array.dtype == dtype:
                out[name] = array
                continue
        out[name] = output_column(column, types[name], raw)
    return out


def output_column(column: Any, ptype: ParameterType, raw: bool) -> Any:
    """A column as read() gives it: NumPy arrays for numbers (wrapping a Layout column without a copy),
    lists for the rest, in its parameter's dtype (conform). A Layout column already of that dtype, the
    common case, takes one conversion and one comparison."""
    if numpy is not None and not isinstance(column, list):
        array = numpy.asarray(column)
        dtype = column_dtype(ptype, raw)
        if dtype is None or array.dtype == dtype:
            return array
        return conform(array, ptype, raw)
    return conform(as_column(column) if isinstance(column, list) else column, ptype, raw)


def conform(column: Any, ptype: ParameterType, raw: bool) -> Any:
    """A column in its parameter's dtype (column_dtype). A column with missing values (None: a parameter an
    include condition left out, a value without an engineering value) stays a list, so that a missing value
    is never mistaken for a NaN the packet holds; tables (pandas, Arrow) make those nulls of the dtype."""
    dtype = column_dtype(ptype, raw)
    if dtype is None:
        return as_column(column) if isinstance(column, list) else column
    if hasattr(column, "dtype"):
        return column if column.dtype == dtype else numpy.asarray(column).astype(dtype)
    values = list(column)
    if any(value is None for value in values):
        return as_column(values)
    if dtype.kind == "M":     # tz-aware datetimes: numpy holds UTC without a zone
        values = [value.replace(tzinfo=None) if getattr(value, "tzinfo", None) is not None else value
                  for value in values]
    return numpy.array(values, dtype=dtype)
