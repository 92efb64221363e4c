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
