"""Columns of decoded values: one per parameter, per container; NumPy arrays when NumPy is installed."""

from __future__ import annotations

from typing import Any


def as_column(values: list) -> Any:
    """A NumPy array for numbers (int64/uint64/float64 as they fit), else the list itself."""
    try:
        import numpy
    except ImportError:
        return values
    if not values or any(v is None or isinstance(v, (str, bytes, bool)) for v in values):
        return values
    if all(isinstance(v, int) for v in values):
        low, high = min(values), max(values)
        if low >= -(1 << 63) and high < (1 << 63):
            return numpy.array(values, dtype=numpy.int64)
        if low >= 0 and high < (1 << 64):
            return numpy.array(values, dtype=numpy.uint64)
        return values
    if all(isinstance(v, (int, float)) for v in values):
        return numpy.array(values, dtype=numpy.float64)
    return values


class ColumnBuilder:
    """Gathers the values of packets by container, then turns them into columns."""

    def __init__(self) -> None:
        self.rows: dict[str, dict[str, list]] = {}
        self.counts: dict[str, int] = {}

    def add(self, container: str, values: dict) -> None:
        """Add one packet's values; a parameter missing from some packets gets None there."""
        columns = self.rows.setdefault(container, {})
        count = self.counts.get(container, 0)
        for name, value in values.items():
            column = columns.get(name)
            if column is None:
                column = columns[name] = [None] * count
            column.append(value)
        count += 1
        for column in columns.values():
            if len(column) < count:
                column.append(None)
        self.counts[container] = count

    def result(self) -> dict[str, dict[str, Any]]:
        """{container: {parameter: column}}."""
        return {container: {name: as_column(column) for name, column in columns.items()}
                for container, columns in self.rows.items()}


def joined_columns(parts: list[dict[str, dict[str, Any]]]) -> dict[str, dict[str, Any]]:
    """The columns of several streams read one after another, as one read of them all: rows in order,
    None where a stream's packets of a container had no value of a parameter."""
    containers: list[str] = []
    for part in parts:
        containers += [name for name in part if name not in containers]
    out: dict[str, dict[str, Any]] = {}
    for container in containers:
        pieces = [part.get(container) for part in parts]
        names: list[str] = []
        for piece in pieces:
            names += [n for n in (piece or {}) if n not in names]
        rows = [len(next(iter(piece.values()))) if piece else 0 for piece in pieces]
        columns: dict[str, Any] = {}
        for name in names:
            chunks = [piece[name] if piece and name in piece else None for piece in pieces]
            columns[name] = _joined(chunks, rows)
        out[container] = columns
    return out


def _joined(chunks: list, rows: list[int]) -> Any:
    """One column from the columns of each stream (None: a stream without it, `rows` long)."""
    present = [(c, n) for c, n in zip(chunks, rows) if n]
    if all(c is not None and not isinstance(c, list) for c, _ in present) and present:
        import numpy

        arrays = [numpy.asarray(c) for c, _ in present]
        # The same dtype, or integers whose common type is an integer (never a float that rounds them).
        if len({a.dtype for a in arrays}) == 1 or (all(a.dtype.kind in "iu" for a in arrays)
                                                   and numpy.result_type(*arrays).kind in "iu"):
            return numpy.concatenate(arrays)
    values: list = []
    for chunk, count in zip(chunks, rows):
        if chunk is None:
            values += [None] * count
        else:
            values += chunk.tolist() if hasattr(chunk, "tolist") else list(chunk)
    return as_column(values)
