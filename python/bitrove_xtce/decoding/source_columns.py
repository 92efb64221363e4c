"""Source columns: where each row of a table came from (its file, the packet's index in that file's
stream and the byte offset of its primary header), so that a bad row can be traced back."""

from __future__ import annotations

from typing import Any, Optional

from bitrove_xtce.decoding.columns import as_column

SOURCE_FILE, SOURCE_INDEX, SOURCE_OFFSET = "source_file", "source_index", "source_offset"
SOURCE_COLUMNS = (SOURCE_FILE, SOURCE_INDEX, SOURCE_OFFSET)


def refuse_clashes(parameters: dict) -> None:
    """ValueError when a parameter has the name of a source column."""
    clash = [name for name in SOURCE_COLUMNS if name in parameters]
    if clash:
        raise ValueError(f"source_columns=True would hide parameter {clash[0]!r}, which has a source column's name")


def with_sources(columns: dict[str, dict[str, Any]], positions: dict[str, tuple[Any, Any]],
                 name: Optional[str]) -> dict[str, dict[str, Any]]:
    """Each table of one stream with its source columns added: `positions` holds {container: (packet
    indices, byte offsets)} of its rows, `name` the stream's file (None for bytes and file objects)."""
    out = {}
    for container, table in columns.items():
        indices, offsets = positions[container]
        rows = len(indices)
        out[container] = {**table, SOURCE_FILE: [name] * rows, SOURCE_INDEX: _integers(indices),
                          SOURCE_OFFSET: _integers(offsets)}
    return out


def _integers(values: Any) -> Any:
    """An int64 column (a list without NumPy)."""
    if hasattr(values, "astype"):
        return values.astype("int64")
    return as_column([int(value) for value in values])
