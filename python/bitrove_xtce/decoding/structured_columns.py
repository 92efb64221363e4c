"""read() columns of structured values: one column per leaf member of an aggregate, named
`PARAM.member.sub`, and array values as one NumPy array with a dimension per array dimension where
every packet's array has the same shape and numeric elements (else a list of nested lists)."""

from __future__ import annotations

from typing import Any, Iterator

from bitrove_xtce.decoding.column_values import numpy
from bitrove_xtce.decoding.columns import as_column
from bitrove_xtce.model.parts import ParameterType

STRUCTURED = ("aggregate", "array")


def structured_names(types: Any) -> frozenset:
    """The names of the aggregate and array parameters among `types`: read() asks on every call, and a
    definition's type table keeps the answer in its memo."""
    memo = getattr(types, "memo", None)
    names = memo.get("structured") if memo is not None else None
    if names is None:
        names = frozenset(name for name, ptype in types.items() if ptype.kind in STRUCTURED)
        if memo is not None:
            memo["structured"] = names
    return names


def spread_columns(types: dict, columns: dict[str, dict[str, Any]]) -> dict[str, dict[str, Any]]:
    """{container: {column name: column}} with each structured parameter's column spread out."""
    structured = structured_names(types)
    if all(structured.isdisjoint(table) for table in columns.values()):
        return columns
    return {container: dict(_spread_table(types, table)) for container, table in columns.items()}


def _spread_table(types: dict, table: dict[str, Any]) -> Iterator[tuple[str, Any]]:
    for name, column in table.items():
        ptype = types.get(name)
        if ptype is None or ptype.kind not in STRUCTURED or getattr(column, "ndim", 1) > 1:
            yield name, column      # a plain column, a member's, or an array gathered by its Layout already
        else:
            yield from leaf_columns(name, ptype, list(column))


def leaf_columns(name: str, ptype: ParameterType, values: list, depth: int = 0) -> Iterator[tuple[str, Any]]:
    """The columns of one structured column: `values` holds, per packet, a value of `ptype` inside
    `depth` levels of lists (the arrays around it), or None where the packet has none. An array of
    aggregates gives an array column per member."""
    if ptype.kind == "aggregate":
        for member in ptype.members:
            yield from leaf_columns(f"{name}.{member.name}", member.type,
                                    [_pick(value, member.name, depth) for value in values], depth)
    elif ptype.kind == "array":
        assert ptype.element is not None
        yield from leaf_columns(name, ptype.element, values, depth + max(len(ptype.dimensions), 1))
    else:
        yield name, (as_column(values) if depth == 0 else array_column(values, depth))


def _pick(value: Any, member: str, depth: int) -> Any:
    """One member of the aggregates inside `depth` levels of lists."""
    if value is None:
        return None
    if depth == 0:
        return value[member]
    return [_pick(item, member, depth - 1) for item in value]


def array_column(values: list, depth: int) -> Any:
    """One NumPy array (packets first, then a dimension per array dimension) when every packet has an
    array of the same shape of numbers, else the list of nested lists."""
    if numpy is None or not values or any(value is None for value in values):
        return values
    try:
        array = numpy.asarray(values)
    except (ValueError, TypeError, OverflowError):         # ragged, or numbers of no common NumPy type
        return values
    if array.ndim != depth + 1 or array.dtype.kind not in "iuf":
        return values
    if array.dtype.kind == "f" and array.size and isinstance(_first(values, depth), int):
        # integers above 2**63 - 1 beside smaller ones: NumPy makes them float64, which rounds above
        # 2**53; they are one unsigned type's values, so uint64 holds them when none is negative
        if array.min() < 0:
            return values
        return numpy.array(values, dtype=numpy.uint64)
    return array


def _first(values: list, depth: int) -> Any:
    """The first element of the first packet's array (every element of an array has one type)."""
    value = values[0]
    for _ in range(depth):
        value = value[0]
    return value
