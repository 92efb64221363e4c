"""Writing one container's columns to a file: CSV and JSON Lines with the standard library, Parquet
through pyarrow. Floats are written with repr() so that they read back to the same value; bytes as hex."""

from __future__ import annotations

import csv
import json
from typing import Any, Callable, Optional

from bitrove_xtce.decoding.extras import require


def _values(column: Any) -> list:
    """A column as plain Python values; times as ISO 8601 texts to the nanosecond (UTC instants ending
    in Z, durations as PT...S), None for NaT."""
    kind = getattr(getattr(column, "dtype", None), "kind", "")
    if kind in "mM" and kind:
        numbers = column.astype("int64").tolist()
        nat = column != column          # NaT is not equal to itself
        if kind == "M":
            texts = [text + "Z" for text in column.astype("M8[ns]").astype(str).tolist()]
        else:
            texts = [f"{'-' if n < 0 else ''}PT{abs(n) // 10 ** 9}.{abs(n) % 10 ** 9:09d}S" for n in numbers]
        return [None if missing else text for text, missing in zip(texts, nat.tolist())]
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


def write_csv(table: dict[str, Any], path: str, parameters: Optional[dict] = None, raw: bool = False) -> None:
    """One header row of parameter names, then one row per packet."""
    with open(path, "w", newline="", encoding="utf-8") as f:
        writer = csv.writer(f)
        writer.writerow(table)
        for row in _rows(table):
            writer.writerow(["" if v is None else repr(v) if isinstance(v, float) else _cell(v) for v in row])


def write_jsonl(table: dict[str, Any], path: str, parameters: Optional[dict] = None, raw: bool = False) -> None:
    """One JSON object per packet, keyed by parameter name (NaN and infinities as the strings 'nan', 'inf')."""
    names = list(table)
    with open(path, "w", encoding="utf-8") as f:
        for row in _rows(table):
            f.write(json.dumps({n: _cell(v) for n, v in zip(names, row)}, ensure_ascii=False))
            f.write("\n")


def write_parquet(table: dict[str, Any], path: str, parameters: Optional[dict] = None, raw: bool = False) -> None:
    """A Parquet file through pyarrow (bytes as binary, None as null), with units and descriptions in
    the schema when `parameters` (Definition.parameters) are given."""
    require("pyarrow", "parquet output")
    parquet = require("pyarrow.parquet", "parquet output")
    from bitrove_xtce.decoding.tables import columns_to_arrow

    (arrow,) = columns_to_arrow({"table": table}, parameters, raw).values()
    parquet.write_table(arrow, path)


# One row per output format: the file name suffix and the routine that writes a table.
FORMATS: dict[str, tuple[str, Callable[..., None]]] = {
    "csv": (".csv", write_csv),
    "jsonl": (".jsonl", write_jsonl),
    "parquet": (".parquet", write_parquet),
}
