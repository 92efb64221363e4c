"""Decoded streams as tables: one pandas DataFrame or pyarrow Table per container."""

from __future__ import annotations

from typing import Any

from bitrove_xtce.decoding.extras import require


def _plain(column: Any) -> Any:
    """A column as something pandas and pyarrow take as it is (one-dimensional NumPy arrays stay, other
    columns become lists)."""
    if hasattr(column, "dtype"):
        # An array column of several dimensions is one array per row (a list of lists in Arrow).
        return column if column.ndim == 1 else column.tolist()
    return list(column)


def columns_to_pandas(columns: dict[str, dict[str, Any]]) -> dict[str, Any]:
    """{container: DataFrame} of the {container: {parameter: column}} that Definition.read returns."""
    pandas = require("pandas", "tables as pandas DataFrames")
    return {name: pandas.DataFrame({p: _plain(c) for p, c in table.items()}) for name, table in columns.items()}


def columns_to_arrow(columns: dict[str, dict[str, Any]]) -> dict[str, Any]:
    """{container: pyarrow.Table} of the {container: {parameter: column}} that Definition.read returns."""
    pyarrow = require("pyarrow", "tables as Arrow tables")
    return {name: pyarrow.table({p: pyarrow.array(_plain(c)) for p, c in table.items()})
            for name, table in columns.items()}


def to_pandas(definition: Any, source: Any, **options: Any) -> dict[str, Any]:
    """{container: pandas.DataFrame} of a stream; `options` are those of Definition.read."""
    return columns_to_pandas(definition.read(source, **options))


def to_arrow(definition: Any, source: Any, **options: Any) -> dict[str, Any]:
    """{container: pyarrow.Table} of a stream; `options` are those of Definition.read."""
    return columns_to_arrow(definition.read(source, **options))
