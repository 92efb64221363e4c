"""Writing one container's columns to a file: CSV and JSON Lines with the standard library, Parquet
through pyarrow. Floats are written with repr()'s text so that they read back to the same value (arrays of
numbers natively, see _native.table_rows); bytes as hex."""

from __future__ import annotations

import csv
import json
import re
from json.encoder import encode_basestring as encode_text     # JSON string text, not escaped to ASCII
from typing import Any, Callable, Optional

from bitrove_xtce.decoding.extras import require

INF = float("inf")


def _values(column: Any) -> list:
    """A column as plain Python values; times as ISO 8601 texts to the nanosecond (UTC instants ending
    in Z, durations as PT...S), None for NaT."""
    kind = getattr(getattr(column, "dtype", None), "kind", "")
    if kind and kind in "mM":
        numbers = column.astype("int64").tolist()
        missing = (column != column).tolist()          # NaT is not equal to itself
        if kind == "M":
            texts = [text + "Z" for text in column.astype("M8[ns]").astype(str).tolist()]
        else:
            texts = [f"{'-' if n < 0 else ''}PT{abs(n) // 10 ** 9}.{abs(n) % 10 ** 9:09d}S" for n in numbers]
        return [None if gap else text for text, gap in zip(texts, missing)]
    return column.tolist() if hasattr(column, "tolist") else list(column)


def _rows(table: dict[str, Any]) -> Any:
    """The rows of a {parameter: column} table as lists of plain Python values."""
    return zip(*[_values(c) for c in table.values()])


def _cell(value: Any) -> Any:
    """A value as CSV or JSON can hold it: bytes as hex, None as empty (CSV) or null (JSON)."""
    if isinstance(value, (bytes, bytearray)):
        return value.hex()
    if isinstance(value, float):
        return value if value == value and abs(value) != float("inf") else repr(value)
    return value


# Rows written between two calls of a writer's on_rows (for a progress bar).
ROWS_PER_STEP = 1 << 14


# NumPy type codes of the columns whose numbers are written natively (native byte order, one dimension).
NATIVE_NUMBERS = frozenset("bBhHiIlLqQfd")


def _native_numbers(column: Any) -> bool:
    """Whether the native row writer takes `column` as it is: a one-dimensional NumPy array of integers or
    float32/float64 in the machine's byte order (float16, bool and the rest go through Python)."""
    dtype = getattr(column, "dtype", None)
    return dtype is not None and dtype.char in NATIVE_NUMBERS and dtype.isnative and getattr(column, "ndim", 0) == 1


def _write_rows(f: Any, columns: list, between: list[str], end: str, quote_non_finite: bool,
                on_rows: Optional[Callable[[int], None]]) -> None:
    """Rows of `columns` (arrays of numbers, or lists of cell texts) to the binary file `f`, ROWS_PER_STEP at a
    time; the numbers are written natively with repr()'s digits, so no Python object is made per cell."""
    from bitrove_xtce._native import table_rows

    count = min(map(len, columns)) if columns else 0         # as zip() would: tables are rectangular
    for start in range(0, count, ROWS_PER_STEP):
        stop = min(start + ROWS_PER_STEP, count)
        f.write(table_rows(columns, between, end, start, stop, quote_non_finite))
        if on_rows is not None:
            on_rows(stop - start)


# The characters that make csv.writer (QUOTE_MINIMAL, "," and "\r\n") quote a field.
CSV_QUOTED = re.compile('[,"\r\n]')


def csv_texts(column: Any, alone: bool) -> list[str]:
    """Each value of a column as csv.writer writes it as a field: None empty, floats by repr, bytes as hex,
    other values by str(), quoted when they hold a comma, quote or line break; an empty field `alone` in its
    row is written as "" (a row of one empty field is not an empty line)."""
    texts = ["" if v is None else repr(v) if isinstance(v, float) else str(_cell(v)) for v in _values(column)]
    texts = [f'"{t.replace(chr(34), chr(34) * 2)}"' if CSV_QUOTED.search(t) else t for t in texts]
    return [t or '""' for t in texts] if alone else texts


def write_csv(table: dict[str, Any], path: str, on_rows: Optional[Callable[[int], None]] = None, *,
              parameters: Optional[dict] = None, raw: bool = False) -> None:
    """One header row of parameter names, then one row per packet, as csv.writer writes them."""
    with open(path, "w", newline="", encoding="utf-8") as f:
        csv.writer(f).writerow(table)
    columns = [column if _native_numbers(column) else csv_texts(column, len(table) == 1)
               for column in table.values()]
    with open(path, "ab") as f:
        _write_rows(f, columns, [""] + [","] * (len(columns) - 1), "\r\n", False, on_rows)


def _json_float(value: float) -> str:
    """A float as JSON text: repr (reads back to the same value); NaN and infinities as strings."""
    return repr(value) if value == value and value not in (INF, -INF) else f'"{value!r}"'


def _json_value(value: Any) -> str:
    """Any other value as JSON text, as json.dumps writes it after _cell (text not escaped to ASCII)."""
    if value is None:
        return "null"
    if value is True or value is False:
        return "true" if value else "false"
    if isinstance(value, int):
        return int.__repr__(value)
    if isinstance(value, float):
        return _json_float(value)
    if isinstance(value, str):
        return encode_text(value)
    if isinstance(value, (bytes, bytearray)):
        return f'"{value.hex()}"'
    if hasattr(value, "isoformat"):
        return encode_text(value.isoformat())
    return json.dumps(value, ensure_ascii=False, default=str)


def json_column(column: Any) -> list[str]:
    """Each value of a column that is not an array of native numbers as JSON text."""
    values = _values(column)
    if values and all(type(v) is str for v in values[:64]) and all(type(v) is str for v in values):
        return list(map(encode_text, values))
    return list(map(_json_value, values))


def write_jsonl(table: dict[str, Any], path: str, on_rows: Optional[Callable[[int], None]] = None, *,
                parameters: Optional[dict] = None, raw: bool = False) -> None:
    """One JSON object per packet, keyed by parameter name (NaN and infinities as the strings 'nan', 'inf'),
    each line what json.dumps writes for the row. Arrays of numbers are written natively; the other
    columns' texts are made a column at a time, and the lines joined natively."""
    names = list(table)
    between = [("{" if i == 0 else ", ") + json.dumps(name, ensure_ascii=False) + ": " for i, name in enumerate(names)]
    columns = [column if _native_numbers(column) else json_column(column) for column in table.values()]
    with open(path, "wb") as f:
        _write_rows(f, columns, between, "}\n", True, on_rows)


def write_parquet(table: dict[str, Any], path: str, on_rows: Optional[Callable[[int], None]] = None, *,
                  parameters: Optional[dict] = None, raw: bool = False) -> None:
    """A Parquet file through pyarrow (bytes as binary, None as null), with units, descriptions and
    enumeration labels from `parameters` (Definition.parameters) when given."""
    require("pyarrow", "parquet output")
    parquet = require("pyarrow.parquet", "parquet output")
    from bitrove_xtce.decoding.tables import columns_to_arrow

    (arrow,) = columns_to_arrow({"table": table}, parameters, raw).values()
    parquet.write_table(arrow, path)
    if on_rows is not None:
        on_rows(arrow.num_rows)


# One row per output format: the file name suffix and the routine that writes a table.
FORMATS: dict[str, tuple[str, Callable[..., None]]] = {
    "csv": (".csv", write_csv),
    "jsonl": (".jsonl", write_jsonl),
    "parquet": (".parquet", write_parquet),
}
