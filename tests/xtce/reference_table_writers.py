"""The CSV and JSON Lines writers as they were when every cell went through Python (csv.writer, repr, zip of
per-column texts): the reference the native row writer is held to, byte for byte."""

from __future__ import annotations

import csv
import itertools
import json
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


# Columns at least this long are converted one distinct value at a time.
DISTINCT_FROM = 64

# Rows written between two calls of a writer's on_rows (for a progress bar).
ROWS_PER_STEP = 1 << 14


def write_csv(table: dict[str, Any], path: str, on_rows: Optional[Callable[[int], None]] = None, *,
              parameters: Optional[dict] = None, raw: bool = False) -> None:
    """One header row of parameter names, then one row per packet."""
    with open(path, "w", newline="", encoding="utf-8") as f:
        writer = csv.writer(f)
        writer.writerow(table)
        rows = _rows(table)
        while True:
            step = [["" if v is None else repr(v) if isinstance(v, float) else _cell(v) for v in row]
                    for row in itertools.islice(rows, ROWS_PER_STEP)]
            if not step:
                break
            writer.writerows(step)
            if on_rows is not None:
                on_rows(len(step))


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
    """Each value of a column as JSON text, a whole column at a time: one conversion per distinct value
    (telemetry repeats itself: a calibrated value has at most as many values as its raw field) and no
    per-row dictionaries, which is why this writer keeps up with pandas' compiled one."""
    dtype = getattr(column, "dtype", None)
    if dtype is not None and dtype.kind in "iuf" and len(column) >= DISTINCT_FROM:
        import numpy

        # Distinct bit patterns, not values: -0.0 and 0.0 are written apart, as repr writes them.
        bits = column.view(f"u{dtype.itemsize}") if dtype.kind == "f" else column
        distinct, inverse = numpy.unique(bits, return_inverse=True)
        if len(distinct) * 2 <= len(column):
            values = distinct.view(dtype) if dtype.kind == "f" else distinct
            texts = numpy.array(json_values(values), dtype=object)
            return texts[inverse.reshape(-1)].tolist()
    if dtype is not None and dtype.kind in "iuf":
        return json_values(column)
    values = _values(column)
    if values and all(type(v) is str for v in values[:64]) and all(type(v) is str for v in values):
        return list(map(encode_text, values))
    return list(map(_json_value, values))


def json_values(column: Any) -> list[str]:
    """The JSON text of each value of a NumPy column of integers or floats."""
    if column.dtype.kind in "iu":
        return list(map(int.__repr__, column.tolist()))
    import numpy

    if bool(numpy.isfinite(column).all()):
        return list(map(float.__repr__, column.tolist()))
    return list(map(_json_float, column.tolist()))


def write_jsonl(table: dict[str, Any], path: str, on_rows: Optional[Callable[[int], None]] = None, *,
                parameters: Optional[dict] = None, raw: bool = False) -> None:
    """One JSON object per packet, keyed by parameter name (NaN and infinities as the strings 'nan', 'inf'),
    each line what json.dumps writes for the row. The lines are joined from the columns' texts and the
    constant text between them, interleaved by zip: no per-row Python code."""
    names = list(table)
    between = [("{" if i == 0 else ", ") + json.dumps(name, ensure_ascii=False) + ": " for i, name in enumerate(names)]
    columns = [json_column(column) for column in table.values()]
    count = len(columns[0]) if columns else 0
    with open(path, "w", encoding="utf-8") as f:
        for start in range(0, count, ROWS_PER_STEP):
            stop = min(start + ROWS_PER_STEP, count)
            parts: list[Any] = []
            for text, column in zip(between, columns):
                parts += [itertools.repeat(text, stop - start), column[start:stop]]
            parts.append(itertools.repeat("}\n", stop - start))
            f.write("".join(itertools.chain.from_iterable(zip(*parts))))
            if on_rows is not None:
                on_rows(stop - start)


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
