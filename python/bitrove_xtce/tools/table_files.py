"""Writing one container's columns to a file: CSV and JSON Lines with the standard library, Parquet
through pyarrow. Floats are written with repr() so that they read back to the same value; bytes as hex."""

from __future__ import annotations

import csv
import itertools
import json
from json.encoder import encode_basestring as encode_text     # JSON string text, not escaped to ASCII
from typing import Any, Callable, Optional

from bitrove_xtce.decoding.extras import require

INF = float("inf")


def _rows(table: dict[str, Any]) -> Any:
    """The rows of a {parameter: column} table as lists of plain Python values."""
    columns = [c.tolist() if hasattr(c, "tolist") else list(c) for c in table.values()]
    return zip(*columns)


def _cell(value: Any) -> Any:
    """A value as CSV or JSON can hold it: bytes as hex, None as empty (CSV) or null (JSON)."""
    if isinstance(value, (bytes, bytearray)):
        return value.hex()
    if isinstance(value, float):
        return value if value == value and abs(value) != float("inf") else repr(value)
    return value


# Rows written between two calls of a writer's on_rows (for a progress bar).
ROWS_PER_STEP = 1 << 14


def write_csv(table: dict[str, Any], path: str, on_rows: Optional[Callable[[int], None]] = None) -> None:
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
    """Each value of a column as JSON text, a whole column at a time: one conversion per value and no
    per-row dictionaries (why this writer keeps up with pandas' compiled one)."""
    dtype = getattr(column, "dtype", None)
    if dtype is not None and dtype.kind in "iu":
        return list(map(int.__repr__, column.tolist()))
    if dtype is not None and dtype.kind == "f":
        import numpy

        values = column.tolist()
        if bool(numpy.isfinite(column).all()):
            return list(map(float.__repr__, values))
        return list(map(_json_float, values))
    values = column.tolist() if hasattr(column, "tolist") else list(column)
    if values and all(type(v) is str for v in values[:64]) and all(type(v) is str for v in values):
        return list(map(encode_text, values))
    return list(map(_json_value, values))


def write_jsonl(table: dict[str, Any], path: str, on_rows: Optional[Callable[[int], None]] = None) -> None:
    """One JSON object per packet, keyed by parameter name (NaN and infinities as the strings 'nan', 'inf'),
    each line what json.dumps writes for the row."""
    keys = [json.dumps(name, ensure_ascii=False).replace("{", "{{").replace("}", "}}") for name in table]
    line = "{{" + ", ".join(f"{key}: {{}}" for key in keys) + "}}\n"
    columns = [json_column(column) for column in table.values()]
    count = len(columns[0]) if columns else 0
    with open(path, "w", encoding="utf-8") as f:
        for start in range(0, count, ROWS_PER_STEP):
            stop = min(start + ROWS_PER_STEP, count)
            f.writelines(map(line.format, *(column[start:stop] for column in columns)))
            if on_rows is not None:
                on_rows(stop - start)


def write_parquet(table: dict[str, Any], path: str, on_rows: Optional[Callable[[int], None]] = None) -> None:
    """A Parquet file through pyarrow (bytes as binary, None as null)."""
    require("pyarrow", "parquet output")
    parquet = require("pyarrow.parquet", "parquet output")
    from bitrove_xtce.decoding.tables import columns_to_arrow

    (arrow,) = columns_to_arrow({"table": table}).values()
    parquet.write_table(arrow, path)
    if on_rows is not None:
        on_rows(arrow.num_rows)


# One row per output format: the file name suffix and the routine that writes a table.
FORMATS: dict[str, tuple[str, Callable[..., None]]] = {
    "csv": (".csv", write_csv),
    "jsonl": (".jsonl", write_jsonl),
    "parquet": (".parquet", write_parquet),
}
