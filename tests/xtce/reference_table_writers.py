"""The CSV and JSON Lines writers as they were when every cell went through Python (csv.writer rows, repr of
each number, per-column texts interleaved by zip): the reference the native row writer is held to, byte for
byte. They share only the per-value conversions (_values, _cell, _json_value) with the writers under test."""

from __future__ import annotations

import csv
import itertools
import json
from typing import Any

from bitrove_xtce.tools.table_files import _cell, _json_float, _json_value, _values, encode_text


def write_csv(table: dict[str, Any], path: str) -> None:
    with open(path, "w", newline="", encoding="utf-8") as f:
        writer = csv.writer(f)
        writer.writerow(table)
        writer.writerows(["" if v is None else repr(v) if isinstance(v, float) else _cell(v) for v in row]
                         for row in zip(*[_values(c) for c in table.values()]))


def json_column(column: Any) -> list[str]:
    dtype = getattr(column, "dtype", None)
    if dtype is not None and dtype.kind in "iu":
        return list(map(int.__repr__, column.tolist()))
    if dtype is not None and dtype.kind == "f":
        return list(map(_json_float, column.tolist()))
    values = _values(column)
    if values and all(type(v) is str for v in values):
        return list(map(encode_text, values))
    return list(map(_json_value, values))


def write_jsonl(table: dict[str, Any], path: str) -> None:
    between = [("{" if i == 0 else ", ") + json.dumps(name, ensure_ascii=False) + ": " for i, name in enumerate(table)]
    columns = [json_column(column) for column in table.values()]
    count = min(map(len, columns)) if columns else 0
    parts: list[Any] = []
    for text, column in zip(between, columns):
        parts += [itertools.repeat(text, count), column]
    parts.append(itertools.repeat("}\n", count))
    with open(path, "w", encoding="utf-8") as f:
        f.write("".join(itertools.chain.from_iterable(zip(*parts))))
